#include "screen/count_transcript.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace mcidwex {
namespace {

// Each buffer of lines goes out in one write of up to this much.
constexpr std::size_t kBufferBytes = 1 << 20;

}  // namespace

CountTranscript::~CountTranscript() {
    if (!running()) return;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    more_.notify_all();
    builder_.join();
    filled_.notify_all();
    writer_.join();
}

bool CountTranscript::start() {
    try {
        for (Buffer& buffer : buffers_) buffer.bytes = std::make_unique<char[]>(kBufferBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        writer_ = std::thread([this] { write(); });
        builder_ = std::thread([this] { build(); });
    } catch (const std::system_error&) {
        // The lines are built on the calling thread instead.
        if (writer_.joinable()) {
            {
                const std::lock_guard lock(mutex_);
                stop_ = true;
            }
            filled_.notify_all();
            writer_.join();
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return running();
}

void CountTranscript::add(std::string_view label, std::uint64_t first, std::uint64_t last) {
    {
        std::unique_lock lock(mutex_);
        if (!lines_ || label != label_ || first != handed_ + 1) {
            emptied_.wait(lock, [this] { return written_ == handed_; });
            label_ = label;
            lines_.emplace(label, first);
            built_ = written_ = first - 1;
        }
        handed_ = last;
    }
    more_.notify_one();
}

void CountTranscript::wait() {
    std::unique_lock lock(mutex_);
    emptied_.wait(lock, [this] { return written_ == handed_; });
}

CountTranscript::Buffer& CountTranscript::free_buffer(std::unique_lock<std::mutex>& lock) {
    Buffer& buffer = buffers_[next_to_fill_];
    emptied_.wait(lock, [&buffer] { return !buffer.full; });
    return buffer;
}

void CountTranscript::build() {
    std::unique_lock lock(mutex_);
    for (;;) {
        more_.wait(lock, [this] { return stop_ || built_ != handed_; });
        if (built_ == handed_) return;
        const std::uint64_t last = handed_;
        // Whatever the sink holds was written after the lines before: it goes out first.
        if (written_ == built_) {
            lock.unlock();
            out_.flush();
            lock.lock();
        }
        while (built_ != last) {
            Buffer& buffer = free_buffer(lock);
            lock.unlock();
            buffer.size = lines_->put(buffer.bytes.get(), kBufferBytes, last);
            buffer.last = lines_->next() - 1;
            lock.lock();
            buffer.full = true;
            built_ = buffer.last;
            next_to_fill_ = (next_to_fill_ + 1) % kBuffers;
            filled_.notify_one();
        }
    }
}

void CountTranscript::write() {
    const int fd = out_.fd();
    std::unique_lock lock(mutex_);
    for (;;) {
        Buffer& buffer = buffers_[next_to_write_];
        filled_.wait(lock,
                     [this, &buffer] { return buffer.full || (stop_ && built_ == written_); });
        if (!buffer.full) return;
        lock.unlock();
        for (std::size_t done = 0; done < buffer.size;) {
            const ssize_t n = ::write(fd, buffer.bytes.get() + done, buffer.size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        lock.lock();
        buffer.full = false;
        written_ = buffer.last;
        next_to_write_ = (next_to_write_ + 1) % kBuffers;
        emptied_.notify_all();
    }
}

}  // namespace mcidwex
