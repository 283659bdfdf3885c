#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/byte_sink.h"

namespace mcidwex {

// The lines of a long run of counts (CountLines), built and written on two threads of their
// own, so the run that counts does not wait for them: each thread takes the next range of
// counts, builds its lines into a buffer of its own and, once the range before it is written,
// writes them from there through the sink (ByteSink::write_through(), with the sink's failure
// policy); the other builds meanwhile. Promises: the lines follow what the sink held before
// them, in order. Needs: the caller waits (wait()) for the lines handed over before it uses
// the sink itself; an output that never stalls (a regular file, the null device), since a
// terminating signal comes to the calling thread, which never waits here for a reader.
class CountTranscript {
  public:
    explicit CountTranscript(ByteSink& out) : out_(out) {}
    ~CountTranscript();
    CountTranscript(const CountTranscript&) = delete;
    CountTranscript& operator=(const CountTranscript&) = delete;

    // Whether the threads run; add() and wait() only then.
    bool running() const { return threads_[0].joinable(); }
    // Starts the threads, with every signal blocked in them; false when they cannot be had
    // (then and from then on).
    bool start();
    // The lines of the counts from `first` to `last`, after the ones handed over before.
    // The first add() or wait() after a thread found no memory for its lines throws
    // std::bad_alloc; the lines after those written are lost.
    void add(std::string_view label, std::uint64_t first, std::uint64_t last);
    // Until every line handed over is written.
    void wait();

  private:
    static constexpr int kThreads = 2;

    void run(char* buffer);
    // Until the ranges before `range` are written, or briefly, without sleeping.
    void wait_for_turn(std::uint64_t range) const;
    void stop() noexcept;
    void tell_out_of_memory();
    bool all_written_or_failed() const;

    ByteSink& out_;
    std::unique_ptr<char[]> buffers_[kThreads];
    std::mutex mutex_;
    std::condition_variable more_;  // counts handed over, or the end
    std::condition_variable turn_;  // a range written
    std::string label_;             // changed by add() only while every line is written
    std::uint64_t lines_per_range_ = 0;
    std::uint64_t handed_ = 0;   // the last count handed over
    std::uint64_t taken_ = 0;    // the last count of a range taken
    std::uint64_t written_ = 0;  // the last count written
    std::uint64_t ranges_taken_ = 0;
    std::atomic<std::uint64_t> ranges_written_{0};
    bool stop_ = false;
    bool out_of_memory_ = false;  // a thread's lines could not be built: none go out after
    bool out_of_memory_told_ = false;
    bool writing_ = false;  // a thread writes its lines through the sink, without the lock
    std::thread threads_[kThreads];
};

}  // namespace mcidwex
