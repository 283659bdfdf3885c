/*
 * Runs a set of threads over a ring of job pointers under one mutex. give stores a job at given_,
 * and run takes the oldest at first_, converts it with the lock released and tells the output.
 * wait_all sleeps until finished_ equals given_. The counters only grow, and a job's slot is its
 * counter modulo kMostJobs.
 */
#include "core/chunk_converters.h"

#include <signal.h>

#include <new>
#include <system_error>

namespace mcidwex {

ChunkConverters::ChunkConverters(const CodeTable& table, int threads, PieceOutput& output)
    : output_(output) {
    const StreamConverter converter(table);
    sigset_t all;
    sigset_t before;
    // A new thread inherits the mask of the thread that starts it, so everything is blocked first
    // and the caller's own mask put back afterwards.
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        // Reserved, so that a thread started is never dropped by a growing vector.
        threads_.reserve(static_cast<std::size_t>(threads));
        for (int k = 0; k < threads; ++k) {
            threads_.emplace_back([this, converter] { run(converter); });
        }
    } catch (const std::system_error&) {
        // As many as could be had.
    } catch (const std::bad_alloc&) {
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ChunkConverters::~ChunkConverters() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    more_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ChunkConverters::give(Job& job) {
    {
        const std::lock_guard lock(mutex_);
        // Nothing here checks for a full ring: with 16 slots, job 16 lands on job 0's, which must
        // have been taken by then.
        queue_[given_ % kMostJobs] = &job;
        ++given_;
    }
    more_.notify_one();
}

void ChunkConverters::wait_all() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return finished_ == given_; });
}

void ChunkConverters::run(StreamConverter converter) {
    std::unique_lock lock(mutex_);
    for (;;) {
        more_.wait(lock, [this] { return stop_ || first_ != given_; });
        // stop_ alone does not end a thread; it leaves only when no job is queued.
        if (first_ == given_) return;
        Job& job = *queue_[first_ % kMostJobs];
        ++first_;
        lock.unlock();
        converter.set_at_pending(job.at_pending);
        StreamConverter::Converted converted = converter.convert(job.text, job.room);
        if (job.last) {
            const StreamConverter::Converted end = converter.finish(
                {job.room.bytes + converted.bytes, job.room.pair_ends + converted.pairs,
                 job.room.offset + static_cast<std::uint32_t>(converted.bytes)});
            converted.bytes += end.bytes;
            converted.pairs += end.pairs;
        }
        job.converted = converted;
        output_.converted(job);
        lock.lock();
        // Counted after the output was told, so no such call is still running when wait_all
        // returns.
        if (++finished_ == given_) idle_.notify_all();
    }
}

bool ends_with_at_pending(std::string_view text, bool at_pending) {
    const std::size_t other = text.find_last_not_of('@');
    // All at signs: "@@" after a pending one makes three, so the last still waits.
    if (other == std::string_view::npos) return (text.size() + (at_pending ? 1 : 0)) % 2 == 1;
    return (text.size() - other - 1) % 2 == 1;
}

}  // namespace mcidwex
