#pragma once

#include <cstddef>
#include <string_view>

namespace mcidwex {

// The output as a writer thread writes it.
// Promises: another thread can always stop it: it never waits inside write(2), only in
// poll(2) on the output and a stop descriptor; the flags of a descriptor shared with other
// programs (a shell's terminal) stay as they are: a regular file (which never stalls) and a
// non-blocking descriptor are written as they are, anything else is reopened non-blocking
// through /proc/self/fd, else written in pieces of PIPE_BUF once poll(2) says it is writable.
// Needs: a descriptor that outlives it.
class StoppableOutput {
  public:
    enum class Written { Whole, Stopped, Failed };

    // Over `fd`, which outlives it.
    StoppableOutput(int fd, bool regular);
    ~StoppableOutput();
    StoppableOutput(const StoppableOutput&) = delete;
    StoppableOutput& operator=(const StoppableOutput&) = delete;

    // Writes all of `bytes`, telling `wrote(n)` of each piece that went out, unless `stop_fd`
    // becomes readable first (Stopped) or a write fails (Failed: error() says why).
    template <typename Wrote>
    Written write_all(std::string_view bytes, int stop_fd, Wrote wrote) {
        while (!bytes.empty()) {
            const long n = write_some(bytes, stop_fd);
            if (n < 0) return n == kStopped ? Written::Stopped : Written::Failed;
            bytes.remove_prefix(static_cast<std::size_t>(n));
            if (n > 0) wrote(static_cast<std::size_t>(n));
        }
        return Written::Whole;
    }
    // The failed write's errno; 0 when it put out nothing.
    int error() const { return error_; }

  private:
    static constexpr long kStopped = -2;
    // One piece: how much went out (0 after an interruption), kStopped, or -1 (failed).
    long write_some(std::string_view bytes, int stop_fd);
    bool wait_writable(int stop_fd) const;

    int fd_;
    bool own_fd_ = false;
    bool blocks_ = false;  // a blocking descriptor that is not a regular file
    int error_ = 0;
};

}  // namespace mcidwex
