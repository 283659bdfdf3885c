#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mcidwex::testing {

// A pipe of the smallest size the system gives, read on a thread of its own in pieces of
// chosen sizes: a piece is complete only once that many bytes (or the end) have come, however
// the writer splits them, so the pipe runs full at places the pieces choose, without a sleep.
// How many bytes a writer has put in (read, or waiting in the pipe) is exact at any moment, to
// check a count against. Header only: the fuzz targets use it too.
class PiecewisePipe {
  public:
    struct Reader {
        std::vector<std::size_t> pieces{4096};  // taken in turn
        // Bytes put into the pipe before the writer's, as another program's output would be.
        std::string ahead;
        // The reader closes its end once it has read at least this much, after
        // `before_leaving` (where a test waits until the pipe takes no more, so that what it
        // took is known exactly).
        std::optional<std::size_t> leave_after;
        std::function<void(int read_fd)> before_leaving;
    };

    // The write end blocking, as a shell's pipe is, or with O_NONBLOCK, as some programs
    // hand theirs down.
    PiecewisePipe(Reader reader, bool non_blocking_write_end) : reader_(std::move(reader)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        read_fd_ = fds[0];
        write_fd_ = fds[1];
        ::fcntl(write_fd_, F_SETPIPE_SZ, 1);  // rounded up to the smallest size there is
        capacity_ = static_cast<std::size_t>(::fcntl(write_fd_, F_GETPIPE_SZ));
        if (reader_.ahead.size() > capacity_ ||
            ::write(write_fd_, reader_.ahead.data(), reader_.ahead.size()) !=
                static_cast<ssize_t>(reader_.ahead.size())) {
            throw std::runtime_error("the bytes ahead do not fit into the pipe");
        }
        ::fcntl(read_fd_, F_SETFL, O_NONBLOCK);
        if (non_blocking_write_end) ::fcntl(write_fd_, F_SETFL, O_NONBLOCK);
        thread_ = std::thread([this] { read_in_pieces(); });
    }
    ~PiecewisePipe() {
        close_write_end();
        if (thread_.joinable()) thread_.join();
        if (read_fd_ >= 0) ::close(read_fd_);
    }
    PiecewisePipe(const PiecewisePipe&) = delete;
    PiecewisePipe& operator=(const PiecewisePipe&) = delete;

    std::size_t capacity() const { return capacity_; }
    // The write end, for the writer to own (and close before read_all()).
    int take_write_end() { return std::exchange(write_fd_, -1); }
    void close_write_end() {
        if (write_fd_ >= 0) ::close(write_fd_);
        write_fd_ = -1;
    }

    // What the pipe has taken so far, the bytes ahead included: read, or waiting to be.
    // Once the reader has left, what it had taken until then.
    std::uint64_t taken() {
        const std::lock_guard lock(mutex_);
        return taken_locked();
    }

    // Everything read, once the write end is closed (or the reader has left).
    std::string read_all() {
        if (thread_.joinable()) thread_.join();
        return read_;
    }
    // The pieces completed.
    std::size_t steps() {
        const std::lock_guard lock(mutex_);
        return steps_;
    }

  private:
    std::uint64_t taken_locked() {
        if (left_) return taken_when_left_;
        int waiting = 0;
        ::ioctl(read_fd_, FIONREAD, &waiting);
        return read_.size() + static_cast<std::size_t>(waiting);
    }

    // A read happens only under the lock, so that taken() never sees a byte neither in the
    // pipe nor read; the wait for bytes is outside it.
    void read_in_pieces() {
        std::vector<char> buffer(64 * 1024);
        for (std::size_t step = 0;; ++step) {
            const std::size_t piece =
                std::max<std::size_t>(reader_.pieces[step % reader_.pieces.size()], 1);
            for (std::size_t got = 0; got < piece;) {
                pollfd ready{read_fd_, POLLIN, 0};
                ::poll(&ready, 1, -1);
                const std::lock_guard lock(mutex_);
                const ssize_t n =
                    ::read(read_fd_, buffer.data(), std::min(piece - got, buffer.size()));
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
                if (n < 0) continue;
                read_.append(buffer.data(), static_cast<std::size_t>(n));
                got += static_cast<std::size_t>(n);
                if (reader_.leave_after && read_.size() >= *reader_.leave_after) break;
            }
            if (reader_.leave_after && read_.size() >= *reader_.leave_after) return leave();
            const std::lock_guard lock(mutex_);
            ++steps_;
        }
    }

    void leave() {
        if (reader_.before_leaving) reader_.before_leaving(read_fd_);
        const std::lock_guard lock(mutex_);
        taken_when_left_ = taken_locked();
        left_ = true;
        ::close(read_fd_);
        read_fd_ = -1;
    }

    Reader reader_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::size_t capacity_ = 0;
    std::mutex mutex_;
    std::string read_;
    std::size_t steps_ = 0;
    bool left_ = false;
    std::uint64_t taken_when_left_ = 0;
    std::thread thread_;
};

}  // namespace mcidwex::testing
