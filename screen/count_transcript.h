#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/byte_sink.h"
#include "screen/count_lines.h"

namespace mcidwex {

// The lines of a long run of counts (CountLines) built and written on a thread of its own, so
// the run that counts does not wait for them: counts are handed over as they come, and the
// caller waits for the lines handed over before it uses the sink itself. Only for an output
// that never stalls (a regular file, the null device): a terminating signal comes to the
// calling thread, which never waits here for a reader.
class CountTranscript {
  public:
    explicit CountTranscript(ByteSink& out) : out_(out) {}
    ~CountTranscript();
    CountTranscript(const CountTranscript&) = delete;
    CountTranscript& operator=(const CountTranscript&) = delete;

    // Whether the thread runs (started by the first add()); with no thread to be had, it never
    // does and add() is not to be called.
    bool running() const { return thread_.joinable(); }
    // Starts the thread, with every signal blocked in it; false when none can be had.
    bool start();
    // The lines of the counts from `first` to `last`, after the ones handed over before.
    void add(std::string_view label, std::uint64_t first, std::uint64_t last);
    // Until every line handed over is in the sink.
    void wait();

  private:
    void run();

    ByteSink& out_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::condition_variable done_;
    std::optional<CountLines> lines_;  // changed by add() only while the thread is idle
    std::string label_;
    std::uint64_t handed_ = 0;   // the last count handed over
    std::uint64_t written_ = 0;  // the last count in the sink
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace mcidwex
