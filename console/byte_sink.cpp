#include "console/byte_sink.h"

#include <unistd.h>

#include <cerrno>

#include "console/run_signals.h"

namespace mcidwex {

ByteSink::ByteSink(int fd, std::size_t capacity)
    : fd_(fd), capacity_(capacity), data_(new char[capacity]) {}

ByteSink::~ByteSink() {
    flush();
}

void ByteSink::flush() {
    write_out(std::string_view(data_.get(), size_));
    size_ = 0;
}

void ByteSink::write_out(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        // A terminating signal must not leave the run blocked on a stalled reader.
        if (n < 0 && errno == EINTR && !termination_requested()) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace mcidwex
