#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace mcidwex {

// How errors travel: the system-call wrappers give back errno codes, which file_errors.h turns
// into these errors; the layers above throw a FatalError with the error and the place it was
// raised. Whoever runs the work catches it: to end the run with its report, or to report one
// file of many and go on.

// The run-time errors a run can end in; the value is the error's number, which is also the
// program's exit status after it. The original's device errors (timeout, fault, out of paper,
// disk not ready, disk-media error) have no cause on this system and are left out.
enum class Error : int {
    IllegalFunctionCall = 5,
    OutOfMemory = 7,
    BadFileNameOrNumber = 52,
    FileNotFound = 53,
    FileAlreadyOpen = 55,
    DeviceIoError = 57,
    FileAlreadyExists = 58,
    DiskFull = 61,
    BadFileName = 64,
    TooManyFiles = 67,
    DeviceUnavailable = 68,
    PermissionDenied = 70,
    PathFileAccessError = 75,
    PathNotFound = 76,
};

std::string_view error_text(Error error);

// Where a fatal error was raised: shown as SEGMENT:OFFSET in the report. Every site is in the
// table of base/error_sites.h.
struct Site {
    std::uint16_t segment;
    std::uint16_t offset;

    friend constexpr bool operator==(Site, Site) = default;
};

class FatalError : public std::runtime_error {
  public:
    FatalError(Error error, Site site);

    Error error() const { return error_; }
    Site site() const { return site_; }
    int number() const { return static_cast<int>(error_); }

  private:
    Error error_;
    Site site_;
};

[[noreturn]] void fail(Error error, Site site);

}  // namespace mcidwex
