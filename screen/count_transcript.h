#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/byte_sink.h"
#include "screen/count_lines.h"

namespace mcidwex {

// The lines of a long run of counts (CountLines), built on a thread of their own and written
// on another while the next ones are built, so the run that counts does not wait for them:
// counts are handed over as they come, and the caller waits for the lines handed over to be
// written before it uses the sink itself (whose bytes go out before the next lines). Only for
// an output that never stalls (a regular file, the null device): a terminating signal comes to
// the calling thread, which never waits here for a reader. A failed write drops its bytes, as
// the sink does.
class CountTranscript {
  public:
    explicit CountTranscript(ByteSink& out) : out_(out) {}
    ~CountTranscript();
    CountTranscript(const CountTranscript&) = delete;
    CountTranscript& operator=(const CountTranscript&) = delete;

    // Whether the threads run; add() and wait() only then.
    bool running() const { return writer_.joinable(); }
    // Starts the threads, with every signal blocked in them; false when they cannot be had.
    bool start();
    // The lines of the counts from `first` to `last`, after the ones handed over before.
    void add(std::string_view label, std::uint64_t first, std::uint64_t last);
    // Until every line handed over is written.
    void wait();

  private:
    static constexpr int kBuffers = 3;
    struct Buffer {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::uint64_t last = 0;  // the count of its last line
        bool full = false;       // handed to the writer
    };

    void build();
    void write();
    // The next buffer the writer is done with, or none once the writer is stopping.
    Buffer& free_buffer(std::unique_lock<std::mutex>& lock);

    ByteSink& out_;
    std::mutex mutex_;
    std::condition_variable more_;     // counts handed over, or the end
    std::condition_variable filled_;   // a buffer for the writer, or the end
    std::condition_variable emptied_;  // a buffer written
    std::optional<CountLines> lines_;  // changed by add() only while both threads are idle
    std::string label_;
    Buffer buffers_[kBuffers];
    int next_to_fill_ = 0;
    int next_to_write_ = 0;
    std::uint64_t handed_ = 0;   // the last count handed over
    std::uint64_t built_ = 0;    // the last count in a buffer
    std::uint64_t written_ = 0;  // the last count written
    bool stop_ = false;
    std::thread builder_;
    std::thread writer_;
};

}  // namespace mcidwex
