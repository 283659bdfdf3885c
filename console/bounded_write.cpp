#include "console/bounded_write.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/run_signals.h"

namespace mcidwex {
namespace {

// No larger than PIPE_BUF: a pipe that polls writable takes it whole, without blocking.
constexpr std::size_t kEndingPiece = 256;

// Waits until fd takes bytes, a signal comes, or timeout_ms (-1: no limit) has passed; false
// only when the time ran out.
bool wait_until_writable(int fd, int timeout_ms) {
    pollfd pfd{fd, POLLOUT, 0};
    return ::poll(&pfd, 1, timeout_ms) != 0;
}

}  // namespace

ssize_t write_some_bounded(int fd, std::string_view bytes) {
    for (;;) {
        std::size_t piece = bytes.size();
        if (termination_requested()) {
            const auto grace = static_cast<int>(termination_grace_left().count());
            if (!wait_until_writable(fd, grace)) {
                errno = ETIMEDOUT;
                return -1;
            }
            piece = std::min(piece, kEndingPiece);
        }
        const ssize_t n = ::write(fd, bytes.data(), piece);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
        wait_until_writable(fd, -1);
    }
}

}  // namespace mcidwex
