/*
 * Carries the POSIX access list of one open file over to another through extended-attribute calls
 * on their descriptors. The source's list is read whole into memory before the target is touched.
 * It is then set on the target, or, when the source has none, a list the target holds is removed.
 * Trouble with the source is raised at one site, trouble with the target at the other.
 */
#include "base/access_list.h"

#include <sys/xattr.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/file_errors.h"

namespace mcidwex {
namespace {

constexpr int kTries = 100;
constexpr const char* kAccessList = "system.posix_acl_access";

// The file's access list; none when it has none or the file system keeps none. A list that
// grows between the two reads is read again.
std::optional<std::string> access_list_of(int fd, Site site) {
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, kAccessList, nullptr, 0);
        if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) return std::nullopt;
        if (size < 0) fail(error_for_read(errno), site);
        std::string list(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, kAccessList, list.data(), list.size());
        if (got >= 0) {
            // A list that shrank since its size was asked fills only part of the buffer; the zero
            // bytes left over must not become part of the value.
            list.resize(static_cast<std::size_t>(got));
            return list;
        }
        if (errno == ENODATA) return std::nullopt;
        // ERANGE means the list outgrew the buffer, so the size is asked again, up to kTries
        // rounds.
        if (errno != ERANGE) fail(error_for_read(errno), site);
    }
    fail(Error::DeviceIoError, site);
}

}  // namespace

bool copy_access_list(int from, int to, Site read_site, Site write_site) {
    const std::optional<std::string> list = access_list_of(from, read_site);
    if (!list) {
        const ssize_t own = ::fgetxattr(to, kAccessList, nullptr, 0);
        if (own < 0 && errno != ENODATA && errno != ENOTSUP)
            fail(error_for_open(errno), write_site);
        // ENODATA here means the list went away after it was asked for, which is the state wanted.
        if (own >= 0 && ::fremovexattr(to, kAccessList) != 0 && errno != ENODATA) {
            fail(error_for_open(errno), write_site);
        }
        return false;
    }
    if (::fsetxattr(to, kAccessList, list->data(), list->size(), 0) != 0) {
        fail(error_for_open(errno), write_site);
    }
    return true;
}

}  // namespace mcidwex
