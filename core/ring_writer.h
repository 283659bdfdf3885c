#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/block_alignment.h"
#include "base/stoppable_write.h"

namespace mcidwex {

// The writer thread of an output ring: writes each block handed over, in order, while the
// next ones are converted, and tells the calling thread (news_fd()) of every piece it puts out
// and of a failure. Promises: it allocates nothing (so the C library gives it no memory arena
// of its own), takes no signal (all are blocked in it), waits only in poll(2), and is gone when
// stop() returns, at once however stalled the output is. Needs: the blocks it is handed stay
// as they are until written() has passed them; one calling thread.
// To a regular file it may instead run in turns (start_in_turns()): no thread of its own, each
// block written by the thread that converted it, once the blocks before it are written. The
// bytes come from the cache of the processor that made them: handed to another, every line
// of them crossed between processors twice (a quarter of each thread's time at 1 % at
// signs). Needs then: stop() only once no thread writes or waits for its turn.
class RingWriter {
  public:
    // The bytes of the block handed over as number `number` (counted from the first block of
    // the output, whoever wrote it).
    class Blocks {
      public:
        virtual std::string_view handed(std::size_t number) const = 0;

      protected:
        ~Blocks() = default;
    };

    explicit RingWriter(const Blocks& blocks) : blocks_(blocks) {}
    ~RingWriter() { stop(); }
    RingWriter(const RingWriter&) = delete;
    RingWriter& operator=(const RingWriter&) = delete;

    // Starts the thread over `fd`, to write the blocks from number `first` on; false when a
    // thread or its descriptors cannot be had (the caller then writes them itself).
    bool start(int fd, bool regular, std::size_t first);
    // As start(), to a regular file, written in turns: write_in_turn() writes the blocks, each
    // write ending on a block boundary of `alignment` (the bytes after the last boundary go
    // with the next block, and after the last with write_rest()).
    bool start_in_turns(int fd, std::size_t first, BlockAlignment alignment);
    bool in_turns() const { return in_turns_; }
    // On the thread that converted block `number`: writes its `size` bytes at `bytes`, with
    // what the block before it left, once every block before it is written, unless a write
    // has failed or the writing has stopped. The alignment's block size of bytes right before
    // `bytes` are free for that; the bytes after the last boundary are left where they are
    // until the next block is written. With `spin`, looks for its turn without sleeping first
    // (see spin_wait.h).
    void write_in_turn(std::size_t number, char* bytes, std::size_t size, bool spin);
    // Once every block is written in turn: what the last one left (on the calling thread).
    void write_rest();
    bool running() const { return running_; }
    // The blocks before number `count` are handed over.
    void hand(std::size_t count);
    void stop() noexcept;

    // Where the bytes written so far end in the output, by the thread or, before it started,
    // by the caller (wrote_here()).
    std::uint64_t written() const { return written_.load(std::memory_order_acquire); }
    void wrote_here(std::uint64_t end) { written_.store(end, std::memory_order_relaxed); }
    // Whether a write failed (nothing more goes out), and its errno (0: it put out nothing).
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    void failed_here() { failed_.store(true, std::memory_order_relaxed); }
    int error() const { return error_; }
    // Readable when there is news for the calling thread; -1 while no thread runs.
    int news_fd() const { return news_fd_; }
    // News from another thread of the ring (a piece converted).
    void tell_news() const;

  private:
    bool open_descriptors();
    void write_blocks();
    // One block; false when the writing stopped or failed.
    bool write_block(std::string_view bytes);

    const Blocks& blocks_;
    std::optional<StoppableOutput> output_;
    int more_fd_ = -1;  // the thread is told of a new block or of the stop
    int stop_fd_ = -1;
    int news_fd_ = -1;
    pthread_t thread_{};
    bool running_ = false;
    std::size_t first_ = 0;
    std::atomic<std::size_t> handed_{0};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    int error_ = 0;

    // In turns: the blocks written so far, and whether the turns are over (a write failed or
    // the writing stopped); a thread waiting for its turn sleeps on `turn_`. The bytes after
    // the last block boundary written, left in the last block written for the next one.
    bool in_turns_ = false;
    BlockAlignment alignment_;
    const char* rest_ = nullptr;
    std::size_t rest_size_ = 0;
    std::atomic<std::size_t> turns_done_{0};
    std::mutex turn_mutex_;
    std::condition_variable turn_;
    bool turns_over_ = false;
};

}  // namespace mcidwex
