/*
 * Turns the errno of a failed open, read or write into the Error that the user sees. Each function
 * takes out conflicts first, as PermissionDenied, then applies its own switch, because one errno
 * can mean different things to different operations. No state is kept, and a value without a case
 * gets that function's default.
 */
#include "base/file_errors.h"

#include <cerrno>

namespace mcidwex {
namespace {

// Lock and sharing conflicts with another program.
bool is_conflict(int err) {
    return err == ETXTBSY || err == EBUSY || err == EAGAIN;
}

}  // namespace

Error error_for_open(int err) {
    if (is_conflict(err)) return Error::PermissionDenied;
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return Error::PathNotFound;
        // An open puts out no content, so what lacks room is a new entry: ENOSPC is TooManyFiles
        // here but DiskFull in error_for_write().
        case ENOSPC:
        case EDQUOT:
        case EMLINK:
            return Error::TooManyFiles;
        case ENAMETOOLONG:
            return Error::BadFileName;
        case EEXIST:
            return Error::FileAlreadyExists;
        case EIO:
            return Error::DeviceIoError;
        case ENXIO:
        case ENODEV:
            return Error::DeviceUnavailable;
        case ENOMEM:
            return Error::OutOfMemory;
        default:
            return Error::PathFileAccessError;
    }
}

Error error_for_read(int err) {
    if (is_conflict(err)) return Error::PermissionDenied;
    switch (err) {
        case EACCES:
        case EPERM:
        case EBADF:
        case EISDIR:
        case EINVAL:
            return Error::PathFileAccessError;
        // EIO lands here too; error_for_open() blames the path for an unlisted errno instead.
        default:
            return Error::DeviceIoError;
    }
}

Error error_for_write(int err) {
    if (is_conflict(err)) return Error::PermissionDenied;
    switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return Error::DiskFull;
        case EACCES:
        case EPERM:
        case EBADF:
        case EROFS:
        case EINVAL:
            return Error::PathFileAccessError;
        default:
            return Error::DeviceIoError;
    }
}

}  // namespace mcidwex
