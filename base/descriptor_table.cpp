#include "base/descriptor_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace mcidwex {
namespace {

// Numbers looked at where /proc cannot tell, at most.
constexpr std::size_t kMostPolled = std::size_t{1} << 16;

std::size_t open_descriptors_polled(std::size_t below) {
    std::array<pollfd, 1024> some{};
    const std::size_t end = std::min(below, kMostPolled);
    std::size_t count = 0;
    for (std::size_t first = 0; first < end; first += some.size()) {
        const std::size_t n = std::min(some.size(), end - first);
        for (std::size_t k = 0; k < n; ++k) some[k] = {static_cast<int>(first + k), 0, 0};
        if (::poll(some.data(), n, 0) < 0) break;
        for (std::size_t k = 0; k < n; ++k) count += (some[k].revents & POLLNVAL) == 0;
    }
    return count;
}

}  // namespace

void make_room_for_descriptors(std::size_t count) {
    rlimit limit{};
    if (count == 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // New descriptors take the lowest numbers free: with `count` more open, none lies above
    // the open ones' count plus `count`, or above the highest open now (in the table already).
    const rlim_t highest =
        std::min<rlim_t>(open_descriptors(limit.rlim_cur) + count, limit.rlim_cur) - 1;
    // A path descriptor holds no lock that its close could let go.
    const int anchor = ::open("/", O_PATH | O_CLOEXEC);
    if (anchor < 0) return;
    if (highest > static_cast<rlim_t>(anchor)) {
        // A copy at the highest number grows the table.
        const int high = ::fcntl(anchor, F_DUPFD_CLOEXEC, static_cast<int>(highest));
        if (high >= 0) ::close(high);
    }
    ::close(anchor);
}

std::size_t open_descriptors(std::size_t below) {
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return open_descriptors_polled(below);
    const int own = ::dirfd(listing);
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const unsigned long fd = std::strtoul(entry->d_name, nullptr, 10);
        count += fd < below && fd != static_cast<unsigned long>(own);
    }
    ::closedir(listing);
    return count;
}

}  // namespace mcidwex
