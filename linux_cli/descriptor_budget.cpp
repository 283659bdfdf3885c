#include "linux_cli/descriptor_budget.h"

#include <sys/resource.h>

#include <algorithm>

#include "base/descriptor_table.h"

namespace mcidwex {
namespace {

// Standard input, output and error, and what the walk holds beside the directories it keeps:
// a listing being read, a directory being opened below another and one opened again.
constexpr std::size_t kReserved = 3 + 4;
// What one job holds at most while it works on a file: its directory, the file, the new
// file, and a listing of the directory (dup and stream) for the files a killed run left.
constexpr std::size_t kPerJob = 5;

// What the limit leaves the batch: less the descriptors below it open beyond the standard
// three when first asked (those a shell handed down), counted once so that every share
// agrees.
std::size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    const std::size_t most =
        limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : limit.rlim_cur;
    static const std::size_t inherited = [&] {
        const std::size_t open = open_descriptors(most);
        return open > 3 ? open - 3 : 0;
    }();
    return most > inherited ? most - inherited : 0;
}

}  // namespace

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::size_t open_directory_share() {
    return std::max<std::size_t>(std::min<std::size_t>(64, descriptor_limit() / 4), 2);
}

DescriptorBudget descriptor_budget(unsigned jobs, std::size_t held_per_item,
                                   std::size_t held_wanted) {
    raise_descriptor_limit();
    const std::size_t total = descriptor_limit();
    const std::size_t reserved = kReserved + open_directory_share();
    const std::size_t available = total > reserved ? total - reserved : 0;
    DescriptorBudget budget;
    // Each job with a directory of its own pinned.
    budget.jobs = static_cast<unsigned>(
        std::clamp<std::size_t>(available / (kPerJob + 1), 1, std::max(jobs, 1u)));
    std::size_t rest = available > budget.jobs * kPerJob ? available - budget.jobs * kPerJob : 0;
    // Up to 16 directories a job, and half of what is left, let the jobs spread also over
    // directories of a few files each while the next are listed.
    budget.directories = std::clamp<std::size_t>(
        rest / 2, 1, std::min<std::size_t>(std::max<std::size_t>(16 * budget.jobs, 4), 256));
    rest = rest > budget.directories ? rest - budget.directories : 0;
    if (held_per_item > 0) budget.held = std::min(held_wanted, rest / held_per_item);
    budget.most =
        reserved - 3 + budget.jobs * kPerJob + budget.directories + budget.held * held_per_item;
    return budget;
}

}  // namespace mcidwex
