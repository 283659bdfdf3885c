/*
 * Turns a terminal's echo off and back through one foreground-checked setter; saved_ tells whether
 * shell_modes_ still has to be given back.
 */
#include "screen/quiet_terminal.h"

#include <unistd.h>

#include <csignal>

namespace mcidwex {

bool in_foreground(int fd) {
    // Where fd is no terminal, tcgetpgrp() gives -1, which matches no process group: false.
    return ::tcgetpgrp(fd) == ::getpgrp();
}

bool set_terminal_modes(int fd, const termios& modes) {
    if (!in_foreground(fd)) return false;
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigset_t before;
    // With SIGTTOU blocked, tcsetattr() goes through even from the background.
    sigprocmask(SIG_BLOCK, &ttou, &before);
    const bool done = ::tcsetattr(fd, TCSANOW, &modes) == 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return done;
}

void QuietTerminal::take() {
    // Reading again while saved_ holds could record the echo-less settings as the shell's.
    if (!saved_) saved_ = in_foreground(fd_) && ::tcgetattr(fd_, &shell_modes_) == 0;
    if (!saved_) return;
    termios quiet = shell_modes_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    set_terminal_modes(fd_, quiet);
}

void QuietTerminal::restore() {
    if (saved_ && set_terminal_modes(fd_, shell_modes_)) saved_ = false;
}

}  // namespace mcidwex
