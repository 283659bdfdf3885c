#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace mcidwex {

// Buffered bytes to a file descriptor, written out when the buffer fills or on flush. Used for
// what goes to a person on standard output, standard error or a terminal; a failed write there
// has nowhere to be reported, so it drops the bytes rather than ending a conversion that is going
// well. A descriptor that is non-blocking (O_NONBLOCK inherited from the shell) is waited for,
// never dropped from. Once termination has been requested, a stalled reader (a terminal stopped
// with Ctrl-S, a full pipe) is given a short grace period, and what it does not take is dropped.
// A full buffer going to a regular file is written in whole multiples of the file's block
// size, the rest kept for the next write; flush() writes everything.
class ByteSink {
  public:
    explicit ByteSink(int fd, std::size_t capacity = 1 << 20);
    // Over storage the caller provides (for a writer that must not allocate).
    ByteSink(int fd, std::span<char> storage);
    ~ByteSink();
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    void append(std::string_view bytes) {
        if (size_ + bytes.size() > capacity_) {
            make_room();
            if (size_ + bytes.size() > capacity_) flush();
            if (bytes.size() > capacity_) {
                write_out(bytes);
                return;
            }
        }
        std::memcpy(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    void append(char byte) {
        if (size_ == capacity_) make_room();
        data_[size_++] = byte;
    }
    // Room for n more bytes (at most the capacity), to be filled in place and then kept with
    // added(n): for a caller that builds its bytes where they go out from.
    char* room_for(std::size_t n) {
        if (capacity_ - size_ < n) make_room();
        if (capacity_ - size_ < n) flush();
        return data_ + size_;
    }
    void added(std::size_t n) { size_ += n; }
    std::size_t capacity() const { return capacity_; }
    int fd() const { return fd_; }
    void flush();

  private:
    // Writes what fills whole blocks of a regular file (else everything) and keeps the rest.
    void make_room();
    void write_out(std::string_view bytes);

    int fd_;
    std::size_t block_size_ = 0;  // of a regular file; 0 for anything else
    std::uint64_t position_ = 0;  // where the next byte goes in the regular file
    std::unique_ptr<char[]> owned_;
    char* data_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

}  // namespace mcidwex
