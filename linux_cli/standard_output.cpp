/*
 * Gathers what a run prints into large writes on standard output, and checks by a poll whether a
 * pipe or socket there still has a reader.
 */
#include "linux_cli/standard_output.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "base/run_signals.h"
#include "linux_cli/control_bytes.h"

namespace mcidwex {
namespace {

constexpr std::size_t kFlushAt = 64 * 1024;
// Room for a write that has not reached kFlushAt yet, and a line after it.
constexpr std::size_t kBufferBytes = 4 * kFlushAt;

}  // namespace

bool reader_went_away(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
    // With a timeout of 0 this looks without waiting: a full pipe that still has a reader gives 0,
    // so false.
    pollfd pfd{fd, POLLOUT, 0};
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLERR) != 0;
}

void end_if_reader_went_away() {
    if (reader_went_away(STDOUT_FILENO)) raise_default(SIGPIPE);
}

StandardOutput::StandardOutput()
    : sink_(STDOUT_FILENO, kBufferBytes, ByteSink::OnFailure::Throw),
      terminal_(::isatty(STDOUT_FILENO) == 1) {}

void StandardOutput::write(std::string_view bytes) {
    sink_.append(bytes);
    // Tested after the append: 65,000 bytes held and 1,000 more are flushed together.
    if (sink_.size() >= kFlushAt) sink_.flush();
}

std::string StandardOutput::shown(std::string_view name) const {
    return terminal_ ? with_control_bytes_replaced(name) : std::string(name);
}

}  // namespace mcidwex
