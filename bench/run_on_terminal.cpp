// Runs a command with a new pseudo-terminal (80 x 25) as its standard input, output and error,
// and reads and drops whatever it shows: a terminal with nothing behind it, unlike `script`,
// which also copies everything to its own standard output. Exits with the command's status.
//   mcidwex_run_on_terminal COMMAND [ARGUMENT...]
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("posix_openpt");
        return 1;
    }
    const winsize size{25, 80, 0, 0};
    ::ioctl(master, TIOCSWINSZ, &size);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const int slave = ::open(::ptsname(master), O_RDWR);
        if (slave < 0) _exit(127);
        ::ioctl(slave, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
        if (slave > 2) ::close(slave);
        ::execvp(argv[1], argv + 1);
        _exit(127);
    }
    static char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO: every descriptor of the terminal's other side is closed
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
