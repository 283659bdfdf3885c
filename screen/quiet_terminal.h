#pragma once

#include <termios.h>

namespace mcidwex {

// Whether this process is in the foreground of terminal fd. A run in the background must not
// change or read the terminal: the system would stop it.
bool in_foreground(int fd);

// Sets terminal fd's settings, only in the foreground and with SIGTTOU held back for the moment
// in which the run may have been moved to the background, so it never stops the run. Whether
// they were set.
bool set_terminal_modes(int fd, const termios& modes);

// Echo off on terminal fd while it lives, and the settings as the shell left them restored.
class QuietTerminal {
  public:
    explicit QuietTerminal(int fd) : fd_(fd) { take(); }
    ~QuietTerminal() { restore(); }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

    // Echo off; the shell's settings are read anew unless still saved (a stop the run did not
    // see).
    void take();
    // The shell's settings back; in the background they stay saved for the next take() or
    // restore().
    void restore();

  private:
    int fd_;
    termios shell_modes_{};
    bool saved_ = false;
};

}  // namespace mcidwex
