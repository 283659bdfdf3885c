#include "console/byte_sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/run_signals.h"

namespace mcidwex {
namespace {

// Once the run ends, bytes go out in pieces small enough that a reader which has room for
// some takes each without blocking.
constexpr std::size_t kEndingPiece = 256;

// Waits until fd takes bytes, a signal comes, or timeout_ms (-1: no limit) has passed; false
// only when the time ran out.
bool wait_until_writable(int fd, int timeout_ms) {
    pollfd pfd{fd, POLLOUT, 0};
    return ::poll(&pfd, 1, timeout_ms) != 0;
}

}  // namespace

ByteSink::ByteSink(int fd, std::size_t capacity)
    : fd_(fd), owned_(new char[capacity]), data_(owned_.get()), capacity_(capacity) {}

ByteSink::ByteSink(int fd, std::span<char> storage)
    : fd_(fd), data_(storage.data()), capacity_(storage.size()) {}

ByteSink::~ByteSink() {
    flush();
}

void ByteSink::flush() {
    write_out(std::string_view(data_, size_));
    size_ = 0;
}

void ByteSink::write_out(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t piece = bytes.size();
        if (termination_requested()) {
            const auto grace = static_cast<int>(termination_grace_left().count());
            if (!wait_until_writable(fd_, grace)) return;
            piece = std::min(piece, kEndingPiece);
        }
        const ssize_t n = ::write(fd_, bytes.data(), piece);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_until_writable(fd_, -1);
        } else if (n == 0 || errno != EINTR) {
            return;
        }
    }
}

}  // namespace mcidwex
