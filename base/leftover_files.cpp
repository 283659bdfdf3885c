#include "base/leftover_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/fresh_name.h"

namespace mcidwex {

std::vector<std::string> leftover_files(int directory) {
    std::vector<std::string> names;
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* const listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (is_replacement_name(name) && !FreshNames::in_use(name)) names.push_back(name);
    }
    ::closedir(listing);
    // A listing is read ahead: another job's new file may have been renamed over its file and
    // its name let go since. Looked at again after the look at the names in use, a name still
    // there is nobody's in progress.
    std::erase_if(names, [directory](const std::string& name) {
        struct stat status;
        return ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0;
    });
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace mcidwex
