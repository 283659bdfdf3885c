/*
 * Gathers bytes in a buffer and sends them to a descriptor. When the buffer is full, make_room()
 * writes up to a block boundary and keeps the tail, while flush() empties it; both go through
 * write_out(), which repeats partial writes until the bytes are taken, dropped or refused by an
 * exception.
 */
#include "base/byte_sink.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/bounded_write.h"
#include "base/file_errors.h"
#include "base/run_signals.h"

namespace mcidwex {

ByteSink::ByteSink(int fd, std::size_t capacity, OnFailure on_failure)
    : fd_(fd),
      on_failure_(on_failure),
      alignment_(BlockAlignment::of(fd, capacity)),
      owned_(new char[capacity]),
      data_(owned_.get()),
      capacity_(capacity) {}

// The failure policy stays Drop, so the destructor flushes from this storage, which must outlive
// the sink.
ByteSink::ByteSink(int fd, std::span<char> storage)
    : fd_(fd),
      alignment_(BlockAlignment::of(fd, storage.size())),
      data_(storage.data()),
      capacity_(storage.size()) {}

ByteSink::~ByteSink() {
    if (on_failure_ == OnFailure::Drop) flush();
}

void ByteSink::make_room() {
    // written_ is the stream offset of the first buffered byte. From a start of 0 with 4096-byte
    // blocks, 10000 bytes held send out 8192 and move 1808 to the front.
    const std::size_t whole = alignment_.whole_blocks(written_, size_);
    if (whole == size_) {
        flush();
        return;
    }
    write_out(std::string_view(data_, whole));
    std::memmove(data_, data_ + whole, size_ - whole);
    size_ -= whole;
}

void ByteSink::append_beyond(std::string_view bytes) {
    while (bytes.size() > capacity_ - size_) {
        const std::size_t fill = capacity_ - size_;
        std::memcpy(data_ + size_, bytes.data(), fill);
        size_ = capacity_;
        bytes.remove_prefix(fill);
        make_room();
    }
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void ByteSink::flush() {
    write_out(std::string_view(data_, size_));
    size_ = 0;
}

void ByteSink::write_out(std::string_view bytes) {
    written_ += bytes.size();
    while (!bytes.empty()) {
        const ssize_t n = write_some_bounded(fd_, bytes);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // A write that returns 0 sets no errno, so it is treated as a full disk.
        const int error = n == 0 ? ENOSPC : errno;
        if (error == EINTR) {
            if (on_failure_ == OnFailure::Throw) checkpoint();
            continue;
        }
        // A reader that stalls while the run ends by a signal gets no more.
        if (on_failure_ == OnFailure::Drop || error == ETIMEDOUT) return;
        fail(error);
    }
}

void ByteSink::fail(int error) {
    // Emptied before the throw, so that a later flush cannot send these bytes again.
    size_ = 0;
    if (error == EPIPE) raise_default(SIGPIPE);
    throw OutputFailure{error_for_write(error)};
}

}  // namespace mcidwex
