#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/code_table.h"
#include "core/stream_converter.h"

namespace mcidwex {

// Threads that convert whole pieces of a text side by side, for a dense text whose byte loop
// is more work than writing its output: a piece converts the same on its own as in its place
// in the text, once it is told whether its first byte is the second of a pair (whether the run
// of at signs right before it is odd). Each thread has its own byte loop and tells the output
// of each piece it has converted.
class ChunkConverters {
  public:
    struct Job {
        std::string_view text;
        bool at_pending = false;  // the text before it ended in an at sign still waiting
        bool last = false;        // a lone at sign at its end is kept and counted
        StreamConverter::Room room{};
        StreamConverter::Converted converted{};
        std::size_t number = 0;  // the piece's place in the text, from 0
    };
    // Told of each piece converted, on the thread that converted it.
    class PieceOutput {
      public:
        virtual void converted(Job& job) = 0;

      protected:
        ~PieceOutput() = default;
    };

    // Starts up to `threads` threads, each with every signal blocked; none when none can be
    // had.
    ChunkConverters(const CodeTable& table, int threads, PieceOutput& output);
    // The jobs given are done first.
    ~ChunkConverters();
    ChunkConverters(const ChunkConverters&) = delete;
    ChunkConverters& operator=(const ChunkConverters&) = delete;

    int threads() const { return static_cast<int>(threads_.size()); }
    // Converts job.text into job.room on one of the threads. At most kMostJobs not done at once.
    void give(Job& job);
    // Until every job given is done.
    void wait_all();

    static constexpr std::size_t kMostJobs = 16;

  private:
    void run(StreamConverter converter);

    PieceOutput& output_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::condition_variable idle_;
    Job* queue_[kMostJobs] = {};
    std::size_t first_ = 0;  // the oldest job not taken
    std::size_t given_ = 0;  // jobs given so far
    std::size_t finished_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Whether a text that starts with `at_pending` ends with an at sign waiting for the byte after
// it: the run of at signs at its end, and the pending one before it when the text is all at
// signs, is odd.
bool ends_with_at_pending(std::string_view text, bool at_pending);

}  // namespace mcidwex
