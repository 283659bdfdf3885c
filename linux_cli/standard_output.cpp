#include "linux_cli/standard_output.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/bounded_write.h"
#include "base/file_errors.h"
#include "base/run_signals.h"
#include "linux_cli/control_bytes.h"

namespace mcidwex {
namespace {

constexpr std::size_t kFlushAt = 64 * 1024;

}  // namespace

bool reader_went_away(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
    pollfd pfd{fd, POLLOUT, 0};
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLERR) != 0;
}

void end_if_reader_went_away() {
    if (reader_went_away(STDOUT_FILENO)) raise_default(SIGPIPE);
}

StandardOutput::StandardOutput() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

std::string StandardOutput::shown(std::string_view name) const {
    return terminal_ ? with_control_bytes_replaced(name) : std::string(name);
}

void StandardOutput::write(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kFlushAt) flush();
}

void StandardOutput::flush() {
    std::string_view rest = buffer_;
    while (!rest.empty()) {
        const ssize_t n = write_some_bounded(STDOUT_FILENO, rest);
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            checkpoint();
            continue;
        }
        const int err = n == 0 ? ENOSPC : errno;
        buffer_.clear();
        // A reader that stalls while the run ends by a signal gets no more.
        if (err == ETIMEDOUT) return;
        if (err == EPIPE) raise_default(SIGPIPE);
        throw OutputFailure{error_for_write(err)};
    }
    buffer_.clear();
}

}  // namespace mcidwex
