/*
 * Decides at construction how a descriptor is to be written, then puts out one piece per call. A
 * non-blocking descriptor is written first and polled only after EAGAIN, while a blocking one that
 * could not be reopened is polled before each piece. Both waits also watch the stop descriptor,
 * and a result of 0 sends the caller's loop round again.
 */
#include "base/stoppable_write.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

namespace mcidwex {
namespace {

// `fd` opened once more, non-blocking; -1 when that cannot be had.
int open_non_blocking(int fd, int flags) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // O_NOCTTY keeps a reopened terminal from becoming the controlling one. O_APPEND is carried
    // over because a new open file description does not inherit it.
    const int again =
        ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (flags & O_APPEND));
    if (again < 0) return -1;
    struct stat first;
    struct stat second;
    if (::fstat(fd, &first) != 0 || ::fstat(again, &second) != 0 || first.st_dev != second.st_dev ||
        first.st_ino != second.st_ino) {
        ::close(again);
        return -1;
    }
    return again;
}

}  // namespace

StoppableOutput::StoppableOutput(int fd, bool regular) : fd_(fd) {
    if (regular) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) != 0) return;
    const int again = open_non_blocking(fd, flags);
    if (again >= 0) {
        fd_ = again;
        own_fd_ = true;
    } else {
        blocks_ = true;
    }
}

StoppableOutput::~StoppableOutput() {
    if (own_fd_) ::close(fd_);
}

long StoppableOutput::write_some(std::string_view bytes, int stop_fd) {
    // A blocking descriptor that is not a regular file takes at most PIPE_BUF bytes without
    // waiting once it polls writable.
    if (blocks_ && !wait_writable(stop_fd)) return kStopped;
    const std::size_t piece =
        blocks_ ? std::min<std::size_t>(bytes.size(), PIPE_BUF) : bytes.size();
    const ssize_t n = ::write(fd_, bytes.data(), piece);
    if (n > 0) return n;
    if (n == 0) {
        error_ = 0;
        return -1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return wait_writable(stop_fd) ? 0 : kStopped;
    if (errno == EINTR) return 0;
    error_ = errno;
    return -1;
}

bool StoppableOutput::wait_writable(int stop_fd) const {
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    // A stop wins when both descriptors are ready. An error or hang-up on the output also ends the
    // wait with true, so the next write reports it.
    return (fds[1].revents & POLLIN) == 0;
}

}  // namespace mcidwex
