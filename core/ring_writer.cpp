#include "core/ring_writer.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace mcidwex {
namespace {

void signal_descriptor(int fd) {
    if (fd >= 0) ::eventfd_write(fd, 1);
}

void close_descriptor(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

bool RingWriter::start(int fd, bool regular, std::size_t first) {
    more_fd_ = ::eventfd(0, EFD_CLOEXEC);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    news_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (more_fd_ < 0 || stop_fd_ < 0 || news_fd_ < 0) {
        stop();
        return false;
    }
    output_.emplace(fd, regular);
    first_ = first;
    handed_.store(first, std::memory_order_relaxed);
    sigset_t all;
    sigset_t before;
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
    handed_.store(count, std::memory_order_release);
    signal_descriptor(more_fd_);
}

void RingWriter::tell_news() const {
    signal_descriptor(news_fd_);
}

void RingWriter::stop() noexcept {
    if (running_) {
        stop_.store(true, std::memory_order_release);
        signal_descriptor(stop_fd_);
        ::pthread_join(thread_, nullptr);
        running_ = false;
    }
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
            if ((fds[0].revents & POLLIN) != 0) ::eventfd_read(more_fd_, &more);
        }
        if (stop_.load(std::memory_order_acquire)) return;
        const auto written =
            output_->write_all(blocks_.handed(next), stop_fd_, [this](std::size_t n) {
                written_.fetch_add(n, std::memory_order_release);
                signal_descriptor(news_fd_);
            });
        switch (written) {
            case StoppableOutput::Written::Whole:
                break;
            case StoppableOutput::Written::Stopped:
                return;
            case StoppableOutput::Written::Failed:
                error_ = output_->error();
                failed_.store(true, std::memory_order_release);
                signal_descriptor(news_fd_);
                return;
        }
    }
}

}  // namespace mcidwex
