/*
 * Tells whether a directory is append-only or immutable, from its statx attributes or else its
 * inode flags, and raises the refusal.
 */
#include "base/directory_flags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>

#include "base/explained_failure.h"

namespace mcidwex {

bool append_only_or_immutable(int directory, const struct statx& status) {
    constexpr std::uint64_t kFlags = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    // Both mask bits are needed: a clear attribute the file system does not report proves nothing.
    if ((status.stx_attributes_mask & kFlags) == kFlags)
        return (status.stx_attributes & kFlags) != 0;
    // Opened anew for reading, because the flags ioctl does not work on an O_PATH descriptor.
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    int flags = 0;
    const bool known = ::ioctl(listing, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(listing);
    return known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

void fail_append_only_or_immutable(Site site) {
    fail_explained(Error::PathFileAccessError, site,
                   "its directory is append-only or immutable, left as it was");
}

void refuse_append_only_or_immutable(int directory, const struct statx& status, Site site) {
    if (append_only_or_immutable(directory, status)) fail_append_only_or_immutable(site);
}

}  // namespace mcidwex
