/*
 * Writes numbered blocks to a descriptor in order, on a thread of its own or in turns on the
 * threads that bring them. With its own thread, hand() raises a count and write_blocks() works up
 * to it; in turns, `turns_done_` names the block whose thread may write. Both ways go through
 * write_block(), which adds to `written_` and signals `news_fd_`.
 */
#include "core/ring_writer.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "core/spin_wait.h"

namespace mcidwex {
namespace {

void signal_descriptor(int fd) {
    if (fd >= 0) ::eventfd_write(fd, 1);
}

// How long a block's converter looks for its turn before it sleeps: a little longer than the
// writes of the blocks before it take (1 MiB to the page cache: about 250 microseconds).
constexpr std::chrono::microseconds kTurnSpin{1000};

void close_descriptor(int& fd) {
    if (fd >= 0) ::close(fd);
    // The -1 lets stop() run again, as it does from the destructor, without closing a number since
    // given to another file.
    fd = -1;
}

}  // namespace

bool RingWriter::open_descriptors() {
    more_fd_ = ::eventfd(0, EFD_CLOEXEC);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    news_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (more_fd_ < 0 || stop_fd_ < 0 || news_fd_ < 0) {
        stop();
        return false;
    }
    return true;
}

bool RingWriter::start_in_turns(int fd, std::size_t first, BlockAlignment alignment) {
    if (!open_descriptors()) return false;
    output_.emplace(fd, true);
    alignment_ = alignment;
    rest_ = nullptr;
    rest_size_ = 0;
    turns_done_.store(first, std::memory_order_relaxed);
    turns_over_ = false;
    in_turns_ = true;
    // True though no thread was made; `in_turns_` keeps stop() from joining one.
    running_ = true;
    return true;
}

void RingWriter::write_in_turn(std::size_t number, char* bytes, std::size_t size, bool spin) {
    const auto my_turn = [this, number] {
        return turns_done_.load(std::memory_order_acquire) == number;
    };
    if (!spin || !spin_until(my_turn, kTurnSpin)) {
        std::unique_lock lock(turn_mutex_);
        turn_.wait(lock, [&] { return turns_over_ || my_turn(); });
    }
    {
        const std::lock_guard lock(turn_mutex_);
        if (turns_over_) return;
    }
    // Whole blocks of the file system: a write that ends within a page costs more than one
    // that ends on its boundary (the next write starts in that page again).
    char* const from = bytes - rest_size_;
    // With 4096-byte blocks, 10000 bytes from offset 0 go out as 8192 and leave 1808, which are
    // copied here in front of the next block's bytes.
    if (rest_size_ > 0) std::memmove(from, rest_, rest_size_);
    size += rest_size_;
    const std::size_t now = alignment_.whole_blocks(written(), size);
    const bool whole = write_block({from, now});
    // No lock is held: only the thread whose turn it is touches the rest, and the release of
    // `turns_done_` passes it on.
    rest_ = from + now;
    rest_size_ = size - now;
    {
        const std::lock_guard lock(turn_mutex_);
        turns_over_ = !whole;
        // Stored under the mutex, so that a thread between its check and its sleep cannot miss the
        // wake-up; all are woken, as each waits for a different number.
        turns_done_.store(number + 1, std::memory_order_release);
    }
    turn_.notify_all();
}

void RingWriter::write_rest() {
    {
        const std::lock_guard lock(turn_mutex_);
        if (turns_over_) return;
    }
    if (rest_size_ > 0) write_block({rest_, rest_size_});
    rest_size_ = 0;
}

bool RingWriter::start(int fd, bool regular, std::size_t first) {
    if (!open_descriptors()) return false;
    output_.emplace(fd, regular);
    first_ = first;
    handed_.store(first, std::memory_order_relaxed);
    sigset_t all;
    sigset_t before;
    // A new thread inherits its creator's mask, so the signals are blocked before it exists and
    // restored here afterwards.
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    running_ = ::pthread_create(
                   &thread_, nullptr,
                   [](void* writer) -> void* {
                       static_cast<RingWriter*>(writer)->write_blocks();
                       return nullptr;
                   },
                   this) == 0;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!running_) stop();
    return running_;
}

void RingWriter::hand(std::size_t count) {
    if (in_turns_) return;
    // Stored before the signal, so that the woken thread finds the new count, and with it the
    // bytes of the block.
    handed_.store(count, std::memory_order_release);
    signal_descriptor(more_fd_);
}

void RingWriter::tell_news() const {
    signal_descriptor(news_fd_);
}

void RingWriter::stop() noexcept {
    if (running_ && !in_turns_) {
        stop_.store(true, std::memory_order_release);
        // Wakes the thread from its poll; the descriptors are closed only after the join, since it
        // uses them until then.
        signal_descriptor(stop_fd_);
        ::pthread_join(thread_, nullptr);
    }
    running_ = false;
    in_turns_ = false;
    output_.reset();
    close_descriptor(more_fd_);
    close_descriptor(stop_fd_);
    close_descriptor(news_fd_);
}

// The thread: each block handed over, in order, until stopped or a write fails.
void RingWriter::write_blocks() {
    for (std::size_t next = first_;; ++next) {
        while (handed_.load(std::memory_order_acquire) == next) {
            if (stop_.load(std::memory_order_acquire)) return;
            pollfd fds[2] = {{more_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            ::poll(fds, 2, -1);
            eventfd_t more;
            // Read only when readable, as `more_fd_` blocks when empty. One read clears several
            // signals, but `handed_` still holds the full count.
            if ((fds[0].revents & POLLIN) != 0) ::eventfd_read(more_fd_, &more);
        }
        if (stop_.load(std::memory_order_acquire)) return;
        if (!write_block(blocks_.handed(next))) return;
    }
}

bool RingWriter::write_block(std::string_view bytes) {
    const auto written = output_->write_all(bytes, stop_fd_, [this](std::size_t n) {
        written_.fetch_add(n, std::memory_order_release);
        signal_descriptor(news_fd_);
    });
    switch (written) {
        case StoppableOutput::Written::Whole:
            return true;
        case StoppableOutput::Written::Stopped:
            return false;
        case StoppableOutput::Written::Failed:
            // Set before `failed_` is released, so that whoever sees failed() true can read
            // error().
            error_ = output_->error();
            failed_.store(true, std::memory_order_release);
            signal_descriptor(news_fd_);
            return false;
    }
    return false;
}

}  // namespace mcidwex
