#include "base/descriptor_table.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace mcidwex {

void make_room_for_descriptors(std::size_t count) {
    rlimit limit{};
    if (count < 2 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t highest = std::min<rlim_t>(count, limit.rlim_cur) - 1;
    // A copy at the highest number grows the table; a path descriptor holds no lock a close
    // could let go.
    const int anchor = ::open("/", O_PATH | O_CLOEXEC);
    if (anchor < 0) return;
    const int high = ::fcntl(anchor, F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (high >= 0) ::close(high);
    ::close(anchor);
}

}  // namespace mcidwex
