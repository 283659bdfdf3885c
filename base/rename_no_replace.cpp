/*
 * Tries the kernel's atomic no-replace rename first and, only when that is unsupported, falls back
 * to a lookup followed by a plain rename.
 */
#include "base/rename_no_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace mcidwex {

bool rename_no_replace(int directory, const std::string& from, const std::string& to) {
    if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat existing;
    // AT_SYMLINK_NOFOLLOW makes a dangling symbolic link count as an existing entry too.
    if (::fstatat(directory, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(directory, from.c_str(), directory, to.c_str()) == 0;
}

}  // namespace mcidwex
