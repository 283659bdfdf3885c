/*
 * Turns error values into their message texts and throws them as exceptions together with the site
 * where they arose.
 */
#include "base/fatal_error.h"

#include <string>

namespace mcidwex {

std::string_view error_text(Error error) {
    // There is no default case, so compilers that check switches over enums can warn when a new
    // error lacks its text. A number cast to Error without a matching enumerator falls through to
    // the last return.
    switch (error) {
        case Error::IllegalFunctionCall:
            return "Illegal function call";
        case Error::OutOfMemory:
            return "Out of memory";
        case Error::BadFileNameOrNumber:
            return "Bad file name or number";
        case Error::FileNotFound:
            return "File not found";
        case Error::FileAlreadyOpen:
            return "File already open";
        case Error::DeviceIoError:
            return "Device I/O error";
        case Error::FileAlreadyExists:
            return "File already exists";
        case Error::DiskFull:
            return "Disk full";
        case Error::BadFileName:
            return "Bad file name";
        case Error::TooManyFiles:
            return "Too many files";
        case Error::DeviceUnavailable:
            return "Device unavailable";
        case Error::PermissionDenied:
            return "Permission denied";
        case Error::PathFileAccessError:
            return "Path/File access error";
        case Error::PathNotFound:
            return "Path not found";
    }
    return "Unprintable error";
}

// The base class keeps its own copy of the text for what(); the site is not part of it.
FatalError::FatalError(Error error, Site site)
    : std::runtime_error(std::string(error_text(error))), error_(error), site_(site) {}

void fail(Error error, Site site) {
    throw FatalError(error, site);
}

}  // namespace mcidwex
