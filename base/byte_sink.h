#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "base/block_alignment.h"
#include "base/fatal_error.h"

namespace mcidwex {

// Thrown by a sink that throws when its descriptor cannot take the bytes.
struct OutputFailure {
    Error error;
};

// Buffered bytes to a file descriptor: the one sink every buffered writer of this program
// uses. Promises: the bytes go out in order, when the buffer fills, on flush() or
// write_through(); to a regular file a full buffer goes out up to a block boundary
// (BlockAlignment), the rest kept for the next write; each write is bounded
// (write_some_bounded: a non-blocking descriptor is waited for, a stalled reader is given only
// a short grace once the run is asked to end, and what it does not take then is dropped).
// What a failed write does is its user's choice:
//   Drop   the bytes are dropped and the run goes on (what goes to a person: a failure there
//          has nowhere to be reported); the destructor flushes.
//   Throw  OutputFailure, after a signal's checkpoint(); a reader that has gone away (EPIPE)
//          ends the process by SIGPIPE, as a pipe tool ends. The destructor writes nothing:
//          the user flushes, and a run that ends by an exception has lost its output anyway.
// Needs: one thread at a time.
class ByteSink {
  public:
    enum class OnFailure { Drop, Throw };

    explicit ByteSink(int fd, std::size_t capacity = 1 << 20,
                      OnFailure on_failure = OnFailure::Drop);
    // Over storage the caller provides (for a writer that must not allocate).
    ByteSink(int fd, std::span<char> storage);
    ~ByteSink();
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    void append(std::string_view bytes) {
        if (bytes.size() > capacity_ - size_) [[unlikely]] {
            append_beyond(bytes);
            return;
        }
        std::memcpy(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    void append(char byte) {
        if (size_ == capacity_) make_room();
        data_[size_++] = byte;
    }
    // Room for n more bytes (at most the capacity; up to three quarters of it keeps the writes
    // to a regular file on its blocks), to be filled in place and then kept with added(n): for
    // a caller that builds its bytes where they go out from.
    char* room_for(std::size_t n) {
        if (capacity_ - size_ < n) make_room();
        if (capacity_ - size_ < n) flush();
        return data_ + size_;
    }
    void added(std::size_t n) { size_ += n; }
    std::size_t capacity() const { return capacity_; }
    // Bytes held, not written yet.
    std::size_t size() const { return size_; }
    int fd() const { return fd_; }
    void flush();
    // What the buffer holds, then `bytes` from where they are, without copying them.
    void write_through(std::string_view bytes) {
        flush();
        write_out(bytes);
    }

  private:
    // Writes what fills whole blocks of a regular file (else everything) and keeps the rest.
    void make_room();
    // Fills the buffer, makes room, and so on, so that every write keeps to the blocks.
    void append_beyond(std::string_view bytes);
    void write_out(std::string_view bytes);
    [[noreturn]] void fail(int error);

    int fd_;
    OnFailure on_failure_ = OnFailure::Drop;
    BlockAlignment alignment_;
    std::uint64_t written_ = 0;  // bytes handed to write_out() so far
    std::unique_ptr<char[]> owned_;
    char* data_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

}  // namespace mcidwex
