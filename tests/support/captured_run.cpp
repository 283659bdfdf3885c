#include "tests/support/captured_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace mcidwex::testing {
namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A file holding the bytes, already unlinked, open for reading from its start.
int input_file(const std::string& bytes) {
    char name[] = "/tmp/mcidwex-input-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::unlink(name);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("write input");
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// In the child: from here on the program, as the options say.
[[noreturn]] void exec_program(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv_strings = options.wrapper;
    argv_strings.push_back(program_path());
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = child_environment(options.env);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    if (::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.uid) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(*options.uid) != 0 ||
            ::setuid(*options.uid) != 0) {
            ::_exit(125);
        }
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

ExitStatus decode(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
    return status;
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
        out_file = ::open(streams.out_append_to->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (out_file < 0) throw std::runtime_error("open " + *streams.out_append_to);
    }
    if (streams.out_reader_gone) ::close(out_pipe[0]);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_fd, 0);
        ::dup2(out_file >= 0 ? out_file : out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        exec_program(args, options);
    }
    ::close(in_fd);
    if (out_file >= 0) ::close(out_file);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    CapturedRun result;
    std::vector<pollfd> open_ends;
    if (!streams.out_reader_gone) open_ends.push_back({out_pipe[0], POLLIN, 0});
    open_ends.push_back({err_pipe[0], POLLIN, 0});
    char buffer[65536];
    while (!open_ends.empty()) {
        if (::poll(open_ends.data(), open_ends.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < open_ends.size();) {
            if (open_ends[i].revents == 0) {
                ++i;
                continue;
            }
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

pid_t start_quiet(const std::vector<std::string>& args, const RunOptions& options) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        exec_program(args, options);
    }
    return pid;
}

ExitStatus wait_for(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return decode(raw);
}

}  // namespace mcidwex::testing
