/*
 * Holds one descriptor, owned or lent, and turns failed system calls into fatal errors at the
 * caller's site. A negative fd_ means nothing is held, and lender_ decides how a descriptor is let
 * go. Reads and writes may be partial; interrupted ones pass checkpoint() and are tried again.
 */
#include "base/file_handle.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/bounded_write.h"
#include "base/file_errors.h"
#include "base/run_signals.h"

namespace mcidwex {

FileHandle::~FileHandle() {
    let_go();
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test, self-assignment would let go of the very descriptor it is to keep.
    if (this != &other) {
        let_go();
        fd_ = other.fd_;
        lender_ = std::move(other.lender_);
        other.fd_ = -1;
    }
    return *this;
}

void FileHandle::let_go() noexcept {
    if (fd_ < 0) return;
    if (lender_) {
        lender_->let_go(fd_);
        lender_.reset();
    } else {
        ::close(fd_);
    }
    fd_ = -1;
}

bool FileHandle::ready_to_read() const {
    pollfd pfd{fd_, POLLIN, 0};
    // A hang-up or a failed poll counts as ready too, leaving the read to report it.
    return ::poll(&pfd, 1, 0) != 0;
}

std::size_t FileHandle::read_some(char* data, std::size_t size, Site site) {
    for (;;) {
        const ssize_t n = ::read(fd_, data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) fail(error_for_read(errno), site);
        checkpoint();
    }
}

std::size_t FileHandle::write_some(std::string_view bytes, Site site) {
    for (;;) {
        const ssize_t n = write_some_bounded(fd_, bytes);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) fail(Error::DiskFull, site);
        if (errno == ETIMEDOUT) checkpoint();
        if (errno != EINTR) fail(error_for_write(errno), site);
        checkpoint();
    }
}

void FileHandle::truncate_here(Site site) {
    // A cut that cannot be made must not pass for one: an older tail would stay behind.
    struct stat st;
    if (::fstat(fd_, &st) != 0) fail(error_for_write(errno), site);
    if (!S_ISREG(st.st_mode)) return;
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) fail(error_for_write(errno), site);
    // ftruncate() would lengthen a shorter file: at position 300 a file of 200 bytes stays as it
    // is, one of 500 is cut to 300.
    if (position >= st.st_size) return;
    if (::ftruncate(fd_, position) != 0) fail(error_for_write(errno), site);
}

void FileHandle::close(Site site) {
    if (lender_) return let_go();
    const int fd = fd_;
    // Cleared before the close, so that the destructor cannot close the same number again after a
    // failure.
    fd_ = -1;
    // On Linux an interrupted close has already freed the descriptor, so EINTR is neither retried
    // nor reported.
    if (::close(fd) != 0 && errno != EINTR) fail(error_for_write(errno), site);
}

}  // namespace mcidwex
