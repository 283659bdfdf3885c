/*
 * Starts the program under test in a forked child and watches it from outside. start_program()
 * sets the standard streams and hands over to exec_program(), which builds the arguments and
 * environment, drops rights if asked and executes; wait_for() reaps the child. The two waiting
 * functions poll /proc every millisecond until a deadline, as they look at the child's state
 * without its help. Copies that other users can reach are kept in function-local statics, so their
 * directories last until the process exits.
 */
#include "tests/support/process_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

namespace fs = std::filesystem;

// A file copied into a directory of its own under `root` that any user can search, gone at
// exit; an empty path when it cannot be made.
class SharedCopy {
  public:
    // Any failing step returns early and leaves path_ empty, which is how callers learn of it.
    // directory_ is set as soon as the directory exists, so the destructor also removes a
    // half-made copy.
    SharedCopy(const std::string& source, const std::string& root, const std::string& name) {
        std::error_code error;
        std::string pattern = root + "/mcidwex-shared-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        directory_ = pattern;
        const std::string copy = directory_ + "/" + name;
        constexpr auto kEveryoneMayRun = fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec;
        // mkdtemp() makes the directory with mode 0700; without this no other user could reach the
        // file inside.
        fs::permissions(directory_, kEveryoneMayRun, error);
        if (error) return;
        fs::copy_file(source, copy, error);
        if (error) return;
        fs::permissions(copy, kEveryoneMayRun, error);
        if (!error) path_ = copy;
    }
    ~SharedCopy() {
        std::error_code ignored;
        if (!directory_.empty()) fs::remove_all(directory_, ignored);
    }
    SharedCopy(const SharedCopy&) = delete;
    SharedCopy& operator=(const SharedCopy&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string directory_;
    std::string path_;
};

// An exit with 3 gives code 3 and signal 0; an end by SIGKILL gives code -1 and signal 9.
ExitStatus decode(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
    return status;
}

// The pointers lead into the strings' own buffers, so the vector must outlive the result and stay
// unchanged meanwhile. The null at the end is what exec needs to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

const std::string& program_path() {
    static const std::string path = MCIDWEX_PROGRAM;
    return path;
}

const std::string& program_path_for_other_users() {
    static const SharedCopy copy(program_path(), test_directory_root(), "mcidwex");
    return copy.path();
}

std::string copy_for_other_users(const std::string& program) {
    // Keyed by the path as given. A copy that failed stays in the map too, so later calls return
    // its empty path without trying again.
    static std::map<std::string, std::unique_ptr<SharedCopy>> copies;
    std::unique_ptr<SharedCopy>& copy = copies[program];
    if (!copy) {
        copy = std::make_unique<SharedCopy>(program, test_directory_root(),
                                            fs::path(program).filename());
    }
    return copy->path();
}

std::string preloadable(const std::string& library) {
    // The loader splits LD_PRELOAD at blanks and colons, so the copy goes where no path has
    // them.
    const std::string& root = test_directory_root();
    // Settled on the first call: a root such as "/home/a b/tmp" holds a blank, so the copies go to
    // /tmp instead.
    static const std::string where =
        root.find_first_of(" :") == std::string::npos ? root : std::string("/tmp");
    static std::map<std::string, std::unique_ptr<SharedCopy>> copies;
    std::unique_ptr<SharedCopy>& copy = copies[library];
    if (!copy) copy = std::make_unique<SharedCopy>(library, where, fs::path(library).filename());
    return copy->path();
}

// An extra value replaces a default of the same name, and an empty one drops the variable:
// {"LANG", ""} leaves just PATH. A variable therefore cannot be passed on as set but empty.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
    for (const auto& [key, value] : extra) {
        if (value.empty()) {
            env.erase(key);
        } else {
            env[key] = value;
        }
    }
    std::vector<std::string> out;
    for (const auto& [key, value] : env) out.push_back(key + "=" + value);
    return out;
}

// The wrapper comes first, so with {"valgrind", "-q"} it is valgrind that is executed, with the
// program's path and arguments behind it. Failures before the program runs show as exit codes: 126
// for the working directory, 125 for the change of user, 127 for the exec itself.
[[noreturn]] void exec_program(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv_strings = options.wrapper;
    argv_strings.push_back(options.uid ? program_path_for_other_users() : program_path());
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = child_environment(options.env);
    // Taken only after the last insertion, since a growing vector would move the strings and leave
    // these pointers dangling.
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    if (::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.uid) {
        // The user id goes last: once it is given up, the process may no longer change its groups.
        // The same number serves as group id.
        if (::setgroups(0, nullptr) != 0 || ::setgid(*options.uid) != 0 ||
            ::setuid(*options.uid) != 0) {
            ::_exit(125);
        }
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

pid_t start_program(const std::vector<std::string>& args, const RunOptions& options,
                    StandardStreams streams) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // Opened for both directions, as it may stand in for the input as well as the outputs.
        const int null_fd = ::open("/dev/null", O_RDWR);
        const int fds[3] = {streams.in, streams.out, streams.err};
        // One descriptor may serve as both output and error. dup2() does not copy the
        // close-on-exec flag, so the caller can open its descriptors with O_CLOEXEC and the
        // program still gets these three.
        for (int target = 0; target < 3; ++target) {
            ::dup2(fds[target] >= 0 ? fds[target] : null_fd, target);
        }
        if (null_fd > 2) ::close(null_fd);  // not left open for the program
        exec_program(args, options);
    }
    return pid;
}

// Reaps the child, so its process id must not be used afterwards.
ExitStatus wait_for(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return decode(raw);
}

namespace {

// Whether the signal waits in the process's pending signals, its own or its threads' shared.
bool signal_pending(pid_t pid, int signal_number) {
    // Both lines hold a hexadecimal mask in which signal n is bit n - 1: SIGTERM, 15, shows as
    // 0x4000. For a process already reaped the file does not open, the mask stays 0 and the signal
    // counts as taken.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    unsigned long long pending = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
            pending |= std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return (pending >> (signal_number - 1) & 1) != 0;
}

// The system call a thread is blocked in and its first two arguments; number -1 while it runs.
struct BlockedCall {
    long number = -1;
    unsigned long long arguments[2] = {0, 0};
};

// The file holds the call's number in decimal and then its arguments in hexadecimal, as in "1 0x5
// ...". For a running thread it holds the word "running", which fails to parse as a number and
// gives the default -1.
BlockedCall blocked_call(const fs::path& thread) {
    std::ifstream in(thread / "syscall");
    BlockedCall call;
    std::string first;
    std::string second;
    if (!(in >> call.number >> first >> second)) return {};
    call.arguments[0] = std::stoull(first, nullptr, 16);
    call.arguments[1] = std::stoull(second, nullptr, 16);
    return call;
}

// Some architectures have no poll system call, and there poll() is made with ppoll.
bool polls(long number) {
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
}

// The descriptor the thread writes to or polls for room to write; -1 for any other call.
int written_descriptor(pid_t pid, const fs::path& thread) {
    const BlockedCall call = blocked_call(thread);
    if (call.number == SYS_write) return static_cast<int>(call.arguments[0]);
    if (!polls(call.number)) return -1;
    // The pollfd array, read from the process's memory.
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return -1;
    // At most the first eight entries are looked at, the size of the local array.
    const std::size_t count = std::min<unsigned long long>(call.arguments[1], 8);
    pollfd polled[8] = {};
    const ssize_t n =
        ::pread(mem, polled, count * sizeof(pollfd), static_cast<off_t>(call.arguments[0]));
    ::close(mem);
    // The test of n comes first because a failed read's -1 would become a huge count in the cast.
    for (std::size_t i = 0; n > 0 && i < static_cast<std::size_t>(n) / sizeof(pollfd); ++i) {
        if ((polled[i].events & POLLOUT) != 0) return polled[i].fd;
    }
    return -1;
}

// Inode numbers are unique only within one device, so both must agree.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// Files are compared rather than descriptor numbers, as the child's numbers mean nothing here.
// Both ends of a pipe share an inode, so the test may pass the read end it holds.
bool blocked_writing_to(pid_t pid, int fd_target) {
    struct stat target;
    if (::fstat(fd_target, &target) != 0) return false;
    std::error_code error;
    const fs::path process = "/proc/" + std::to_string(pid);
    // With `error` given, a process that is already gone yields an empty loop, and so false,
    // instead of an exception.
    for (const auto& thread : fs::directory_iterator(process / "task", error)) {
        const int fd = written_descriptor(pid, thread.path());
        struct stat st;
        if (fd >= 0 && ::stat((process / "fd" / std::to_string(fd)).c_str(), &st) == 0 &&
            same_file(st, target)) {
            return true;
        }
    }
    return false;
}

bool wait_until_blocked_writing_to(pid_t pid, int fd_target, std::chrono::milliseconds timeout) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (!blocked_writing_to(pid, fd_target)) {
        // Zeroed because waitid() with WNOHANG also returns 0 when the child has not ended,
        // leaving si_pid at 0. WNOWAIT leaves the exit status in place for a later wait_for().
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return false;
        }
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The signal must have been sent before this call: one not yet sent is not pending either, and the
// result would be true at once.
bool wait_until_signal_taken(pid_t pid, int signal_number, std::chrono::milliseconds timeout) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (signal_pending(pid, signal_number)) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace mcidwex::testing
