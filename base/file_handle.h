#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/fatal_error.h"

namespace mcidwex {

// What lends handles a descriptor it keeps open itself, so that none costs a descriptor (and a
// dup(2) and close(2)) of its own: told when a handle lets the descriptor go.
class DescriptorLender {
  public:
    virtual void let_go(int fd) const noexcept = 0;

  protected:
    ~DescriptorLender() = default;
};

// An open file of the run. Every failure ends the run with the matching fatal error; the
// descriptor is closed however the run ends (a lent one is let go instead).
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    // A descriptor that `lender` keeps open until this handle lets it go; the lender lives as
    // long as the handle.
    FileHandle(int fd, std::shared_ptr<const DescriptorLender> lender)
        : fd_(fd), lender_(std::move(lender)) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_), lender_(std::move(other.lender_)) {
        other.fd_ = -1;
    }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fd() const { return fd_; }
    // The descriptor, the caller's to close from now on (a handle's own, not a lent one).
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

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
    // Closes the descriptor, or lets a lent one go.
    void let_go() noexcept;

    int fd_ = -1;
    std::shared_ptr<const DescriptorLender> lender_;
};

}  // namespace mcidwex
