#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mcidwex {

// Buffered bytes to a file descriptor, written out when the buffer fills or on flush. Used for
// what the console sends to standard output or a terminal; a failed write there has nowhere to
// be reported, so it drops the bytes rather than ending a conversion that is going well.
class ByteSink {
public:
    explicit ByteSink(int fd, std::size_t capacity = 1 << 16);
    ~ByteSink();
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    void append(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > capacity_) flush();
        buffer_.append(bytes);
    }
    void append(char byte) {
        if (buffer_.size() >= capacity_) flush();
        buffer_.push_back(byte);
    }
    void flush();

private:
    int fd_;
    std::size_t capacity_;
    std::string buffer_;
};

}  // namespace mcidwex
