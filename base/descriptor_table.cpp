#include "base/descriptor_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace mcidwex {

void make_room_for_descriptors(std::size_t count) {
    rlimit limit{};
    if (count == 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // The lowest number free; a path descriptor holds no lock that its close could let go.
    const int anchor = ::open("/", O_PATH | O_CLOEXEC);
    if (anchor < 0) return;
    const rlim_t highest = std::min<rlim_t>(anchor + count, limit.rlim_cur) - 1;
    if (highest > static_cast<rlim_t>(anchor)) {
        // A copy at the highest number grows the table.
        const int high = ::fcntl(anchor, F_DUPFD_CLOEXEC, static_cast<int>(highest));
        if (high >= 0) ::close(high);
    }
    ::close(anchor);
}

std::size_t open_descriptors(std::size_t below) {
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        std::size_t count = 0;
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(listing);
        // Less the listing's own.
        return count > 0 ? count - 1 : 0;
    }
    std::size_t count = 0;
    for (std::size_t fd = 0; fd < below; ++fd) {
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
    }
    return count;
}

}  // namespace mcidwex
