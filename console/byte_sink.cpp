#include "console/byte_sink.h"

#include <cerrno>
#include <unistd.h>

namespace mcidwex {

ByteSink::ByteSink(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
    buffer_.reserve(capacity);
}

ByteSink::~ByteSink() { flush(); }

void ByteSink::flush() {
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

}  // namespace mcidwex
