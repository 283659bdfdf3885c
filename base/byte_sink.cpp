#include "base/byte_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/bounded_write.h"

namespace mcidwex {
namespace {

// The block size of a regular file, when whole blocks fit the buffer a few times; else 0.
std::size_t regular_block_size(int fd, std::size_t capacity) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const auto size = static_cast<std::size_t>(st.st_blksize);
    if (size == 0 || (size & (size - 1)) != 0 || size * 4 > capacity) return 0;
    return size;
}

}  // namespace

ByteSink::ByteSink(int fd, std::size_t capacity)
    : fd_(fd),
      block_size_(regular_block_size(fd, capacity)),
      owned_(new char[capacity]),
      data_(owned_.get()),
      capacity_(capacity) {
    const off_t position = block_size_ == 0 ? 0 : ::lseek(fd, 0, SEEK_CUR);
    if (position > 0) position_ = static_cast<std::uint64_t>(position);
}

ByteSink::ByteSink(int fd, std::span<char> storage)
    : fd_(fd), data_(storage.data()), capacity_(storage.size()) {}

void ByteSink::make_room() {
    const std::size_t rest = block_size_ == 0 ? 0 : (position_ + size_) % block_size_;
    if (rest >= size_) {
        flush();
        return;
    }
    write_out(std::string_view(data_, size_ - rest));
    std::memmove(data_, data_ + size_ - rest, rest);
    size_ = rest;
}

ByteSink::~ByteSink() {
    flush();
}

void ByteSink::flush() {
    write_out(std::string_view(data_, size_));
    size_ = 0;
}

void ByteSink::write_out(std::string_view bytes) {
    position_ += bytes.size();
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
