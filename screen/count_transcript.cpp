#include "screen/count_transcript.h"

#include <signal.h>

#include <algorithm>
#include <system_error>

namespace mcidwex {
namespace {

// Lines are built into the sink this much at a time.
constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

CountTranscript::~CountTranscript() {
    if (!running()) return;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    more_.notify_one();
    thread_.join();
}

bool CountTranscript::start() {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // Built on the calling thread instead.
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return running();
}

void CountTranscript::add(std::string_view label, std::uint64_t first, std::uint64_t last) {
    {
        std::unique_lock lock(mutex_);
        if (!lines_ || label != label_ || first != handed_ + 1) {
            done_.wait(lock, [this] { return written_ == handed_; });
            label_ = label;
            lines_.emplace(label, first);
            written_ = first - 1;
        }
        handed_ = last;
    }
    more_.notify_one();
}

void CountTranscript::wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return written_ == handed_; });
}

void CountTranscript::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        more_.wait(lock, [this] { return stop_ || written_ != handed_; });
        if (written_ == handed_) return;
        const std::uint64_t last = handed_;
        lock.unlock();
        const std::size_t room = std::min(kPiece, out_.capacity());
        while (lines_->next() <= last) {
            const std::size_t put = lines_->put(out_.room_for(room), room, last);
            out_.added(put);
            // A line longer than the sink: put as it comes.
            if (put == 0) {
                const std::uint64_t count = lines_->next();
                char line[256];
                const std::size_t n = lines_->put(line, sizeof line, count);
                out_.append(std::string_view(line, n));
            }
        }
        lock.lock();
        written_ = last;
        if (written_ == handed_) done_.notify_all();
    }
}

}  // namespace mcidwex
