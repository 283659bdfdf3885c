// Runs a command, its standard output and error to /dev/null, and writes on standard output
// the peak resident memory the kernel counts for it (wait4's ru_maxrss, in KiB); exits as it
// exited (128 and the signal when a signal ended it). A process of its own: a child forked
// straight from a large process (a test binary) has that one's memory counted in its peak.
//   mcidwex_peak_memory COMMAND [ARG]...
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARG]...\n", argv[0]);
        return 2;
    }
    const pid_t pid = ::fork();
    if (pid < 0) return 125;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvp(argv[1], argv + 1);
        ::_exit(127);
    }
    int raw = 0;
    rusage usage{};
    while (::wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
    }
    std::printf("%ld\n", usage.ru_maxrss);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return WEXITSTATUS(raw);
}
