#include "screen/count_transcript.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "screen/count_lines.h"

namespace mcidwex {
namespace {

// Each range of lines goes out in one write of up to this much.
constexpr std::size_t kBufferBytes = 1 << 20;
// How long a thread whose lines are built looks for its turn before it sleeps (see
// wait_for_turn()): a little longer than a range of 1 MiB takes to be written to the page cache.
constexpr std::chrono::microseconds kTurnSpin{500};

}  // namespace

CountTranscript::~CountTranscript() {
    stop();
}

void CountTranscript::stop() noexcept {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    more_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

bool CountTranscript::start() {
    // After threads could not be had once, the lines stay on the calling thread.
    if (stop_) return false;
    try {
        for (auto& buffer : buffers_) buffer = std::make_unique<char[]>(kBufferBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        for (int k = 0; k < kThreads; ++k) {
            threads_[k] = std::thread([this, buffer = buffers_[k].get()] { run(buffer); });
        }
    } catch (const std::system_error&) {
        // The lines are built on the calling thread instead.
        stop();
    } catch (const std::bad_alloc&) {
        stop();
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return running();
}

void CountTranscript::add(std::string_view label, std::uint64_t first, std::uint64_t last) {
    {
        std::unique_lock lock(mutex_);
        if (lines_per_range_ == 0 || label != label_ || first != handed_ + 1) {
            turn_.wait(lock, [this] { return all_written_or_failed(); });
            tell_out_of_memory();
            label_ = label;
            // A range of lines of the longest text fills the buffer at most.
            lines_per_range_ = kBufferBytes / (label.size() + kLongestCountText + 2);
            taken_ = written_ = first - 1;
        }
        handed_ = last;
    }
    more_.notify_all();
}

void CountTranscript::wait() {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [this] { return all_written_or_failed(); });
    tell_out_of_memory();
}

// Under the lock: every line handed over is written, or a thread found no memory and none is
// writing any more (the caller's report of it goes to the very sink).
bool CountTranscript::all_written_or_failed() const {
    return written_ == handed_ || (out_of_memory_ && !writing_);
}

// Under the lock: once, so that the report of it can use the sink.
void CountTranscript::tell_out_of_memory() {
    if (!out_of_memory_ || out_of_memory_told_) return;
    out_of_memory_told_ = true;
    throw std::bad_alloc();
}

// A range's lines are built in a fraction of the time the range before takes to be written,
// so the thread that built them waits for its turn every time: a thread put to sleep takes
// tens of microseconds to wake (more on a virtual machine), and each of those holds up every
// byte after it. It looks for its turn without sleeping first, for about as long as a write
// of a range takes, and only then sleeps; not where the CPUs the run may use are too few for
// the counting thread and both transcript threads at once (it would take the very CPU the
// thread it waits for needs).
void CountTranscript::wait_for_turn(std::uint64_t range) const {
    static const bool spinning_pays = [] {
        cpu_set_t cpus;
        return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > kThreads + 1;
    }();
    if (!spinning_pays) return;
    const auto give_up = std::chrono::steady_clock::now() + kTurnSpin;
    for (int k = 1; ranges_written_.load(std::memory_order_acquire) != range; ++k) {
        if (k % 64 == 0 && std::chrono::steady_clock::now() >= give_up) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

void CountTranscript::run(char* buffer) {
    std::unique_lock lock(mutex_);
    for (;;) {
        more_.wait(lock, [this] { return stop_ || taken_ != handed_; });
        if (taken_ == handed_) return;
        // The next range; whatever the sink holds was written after the lines before it, and
        // goes out first (write_through()) once every range taken before is written.
        const std::uint64_t first = taken_ + 1;
        const std::uint64_t last = std::min(handed_, taken_ + lines_per_range_);
        const std::uint64_t range = ranges_taken_++;
        taken_ = last;
        std::size_t size = 0;
        try {
            const std::string label = label_;
            lock.unlock();
            CountLines lines(label, first);
            size = lines.put(buffer, kBufferBytes, last);
        } catch (const std::bad_alloc&) {
            // No line after those written goes out; the caller is told (add(), wait()).
            if (!lock.owns_lock()) lock.lock();
            out_of_memory_ = true;
            turn_.notify_all();
            return;
        }
        wait_for_turn(range);
        lock.lock();
        turn_.wait(lock, [this, range] { return ranges_written_ == range || out_of_memory_; });
        if (out_of_memory_) return;
        writing_ = true;
        lock.unlock();
        out_.write_through({buffer, size});
        lock.lock();
        writing_ = false;
        ++ranges_written_;
        written_ = last;
        turn_.notify_all();
    }
}

}  // namespace mcidwex
