/*
 * Forks a child that blocks on inotify until something in the watched directory is opened, then
 * exchanges the two names; a byte through a pipe holds the constructor back until the child has
 * asked for its watch.
 */
#include "tests/support/directory_swap.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace mcidwex::testing {

DirectorySwap::DirectorySwap(const std::string& watched, const std::string& first,
                             const std::string& second) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        const int watch = ::inotify_init();
        ::inotify_add_watch(watch, watched.c_str(), IN_OPEN);
        (void)!::write(ready[1], "r", 1);
        char event[sizeof(inotify_event) + 256];
        (void)!::read(watch, event, sizeof event);
        ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    // End of file, rather than a hang, if the child died before writing: the parent's own write
    // end is already closed.
    const bool armed = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!armed) throw std::runtime_error("the directory swap did not start");
}

// An exited child keeps its pid until waitpid, so the signal cannot reach another process.
DirectorySwap::~DirectorySwap() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace mcidwex::testing
