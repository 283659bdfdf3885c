#include "base/byte_sink.h"

#include <cerrno>

#include "base/bounded_write.h"

namespace mcidwex {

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
        const ssize_t n = write_some_bounded(fd_, bytes);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return;
        }
    }
}

}  // namespace mcidwex
