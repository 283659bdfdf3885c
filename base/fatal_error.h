#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace mcidwex {

// How errors travel: the system-call wrappers give back errno codes, which file_errors.h turns
// into these errors; the layers above throw a FatalError with the error and the place it was
// raised. The DOS command line ends the run with its report; the Linux command line catches it
// for each file, reports that file and goes on.

// The run-time errors a run can end in; the value is the error's number, which is also the
// program's exit status after it.
enum class Error : int {
    IllegalFunctionCall = 5,
    OutOfMemory = 7,
    DeviceTimeout = 24,
    DeviceFault = 25,
    OutOfPaper = 27,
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
    DiskNotReady = 71,
    DiskMediaError = 72,
    PathFileAccessError = 75,
    PathNotFound = 76,
};

std::string_view error_text(Error error);

// Where a fatal error was raised: shown as SEGMENT:OFFSET in the report. Each step that raises
// errors owns a segment and numbers its raising call sites, so the same failure always shows
// the same address and different sites different ones. Segments in use:
//   0x0101 file opening   0x0103 reading and writing a conversion (stream conversion and the
//   text reader)   0x0104 name lookup
//   0x0201 one-file preparation   0x0202 backup step   0x0203 DOS command line (memory)
//   0x0204 two-file mode   0x0205 file replacement (and opening its directory)
//   0x0206 DOS command tail   0x0210 Linux command line (never shown)
//   0x0301 screen model   0x0302 redirected console
struct Site {
    std::uint16_t segment;
    std::uint16_t offset;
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
