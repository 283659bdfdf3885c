#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "base/fatal_error.h"

namespace mcidwex {

// An open file of the run. Every failure ends the run with the matching fatal error; the
// descriptor is closed however the run ends.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fd() const { return fd_; }

    // Whether a read would return at once.
    bool ready_to_read() const;
    // Reads up to size bytes; 0 at the end of the input.
    std::size_t read_some(char* data, std::size_t size, Site site);
    // Writes some of the bytes, at least one, and tells how many; a write that puts out
    // nothing is "Disk full".
    std::size_t write_some(std::string_view bytes, Site site);
    // Cuts a regular file at the current position (other kinds of file have no length to cut).
    void truncate_here(Site site);
    // Closes and reports what the system says, a write error it kept back included.
    void close(Site site);

  private:
    int fd_ = -1;
};

}  // namespace mcidwex
