#include "base/bounded_write.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/run_signals.h"

namespace mcidwex {
namespace {

// No larger than PIPE_BUF: a pipe that polls writable takes it whole, without blocking.
constexpr std::size_t kEndingPiece = 256;

// Waits until fd takes bytes (or fails), a signal comes, or timeout_ms (-1: no limit) has
// passed: 1, -1 (a signal) or 0 (the time ran out).
int wait_until_writable(int fd, int timeout_ms) {
    pollfd pfd{fd, POLLOUT, 0};
    const int ready = ::poll(&pfd, 1, timeout_ms);
    return ready > 0 ? 1 : ready;
}

// A regular file never stalls: it takes its bytes however the run ends.
bool may_stall(int fd) {
    struct stat st;
    return ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
}

}  // namespace

ssize_t write_some_bounded(int fd, std::string_view bytes) {
    for (;;) {
        std::size_t piece = bytes.size();
        if (ending_requested() && may_stall(fd)) {
            const auto grace = static_cast<int>(termination_grace_left().count());
            const int ready = wait_until_writable(fd, grace);
            if (ready == 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            // A further signal: the wait goes on for what is left of the grace period.
            if (ready < 0) continue;
            piece = std::min(piece, kEndingPiece);
        }
        const ssize_t n = ::write(fd, bytes.data(), piece);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
        wait_until_writable(fd, -1);
    }
}

}  // namespace mcidwex
