/*
 * Tells from two stat snapshots whether a file changed, and copies saved times onto an open
 * descriptor.
 */
#include "base/file_times.h"

#include <cerrno>
#include <ctime>

#include "base/file_errors.h"

namespace mcidwex {
namespace {

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool changed_since(const struct stat& now, const struct stat& then) {
    // The change time also catches a same-size write whose modification time was set back.
    return now.st_size != then.st_size || !same_time(now.st_mtim, then.st_mtim) ||
           !same_time(now.st_ctim, then.st_ctim);
}

void copy_times(int fd, const struct stat& from, Site site) {
    // futimens() wants access time first.
    const timespec times[2] = {from.st_atim, from.st_mtim};
    if (::futimens(fd, times) != 0) fail(error_for_open(errno), site);
}

}  // namespace mcidwex
