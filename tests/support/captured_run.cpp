/*
 * Starts the program with its input in a temporary file, collects what comes through both output
 * pipes until they end, and only then waits for the exit status: a child blocked on a full pipe
 * would never exit. The parent drops its copies of the child's descriptors right after the start,
 * since a pipe ends only when its last writer is gone.
 */
#include "tests/support/captured_run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace mcidwex::testing {
namespace {

// A file holding the bytes, already unlinked, open for reading from its start.
int input_file(const std::string& bytes) {
    std::string name = (std::filesystem::temp_directory_path() / "mcidwex-input-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::unlink(name.c_str());
    // write may take only part of the bytes, so each round goes on from done.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("write input");
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace

CapturedRun run_captured(const std::vector<std::string>& args, const RunOptions& options,
                         const Streams& streams) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    const int in_fd = input_file(streams.input);
    int out_file = -1;
    if (streams.out_append_to) {
        // Without O_CREAT the file must already exist, or the run throws.
        out_file = ::open(streams.out_append_to->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (out_file < 0) throw std::runtime_error("open " + *streams.out_append_to);
    }
    // Closed before the start, so that the program's first write already finds no reader.
    if (streams.out_reader_gone) ::close(out_pipe[0]);

    const pid_t pid =
        start_program(args, options, {in_fd, out_file >= 0 ? out_file : out_pipe[1], err_pipe[1]});
    ::close(in_fd);
    if (out_file >= 0) ::close(out_file);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    CapturedRun result;
    std::vector<pollfd> open_ends;
    // With out_append_to set, this pipe has lost its last writer above: it ends at once and
    // result.out stays empty.
    if (!streams.out_reader_gone) open_ends.push_back({out_pipe[0], POLLIN, 0});
    open_ends.push_back({err_pipe[0], POLLIN, 0});
    char buffer[65536];
    while (!open_ends.empty()) {
        if (::poll(open_ends.data(), open_ends.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // i moves on only past an entry that stays, since erase puts the next one in its place.
        for (std::size_t i = 0; i < open_ends.size();) {
            if (open_ends[i].revents == 0) {
                ++i;
                continue;
            }
            // A hangup also lands here: bytes still in the pipe are read first, then a read of 0
            // drops the entry.
            const ssize_t n = ::read(open_ends[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (open_ends[i].fd == out_pipe[0] ? result.out : result.err)
                    .append(buffer, static_cast<std::size_t>(n));
                ++i;
            } else if (n < 0 && errno == EINTR) {
                ++i;
            } else {
                ::close(open_ends[i].fd);
                open_ends.erase(open_ends.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    result.status = wait_for(pid);
    return result;
}

}  // namespace mcidwex::testing
