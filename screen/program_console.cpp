#include "screen/program_console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "base/byte_sink.h"
#include "base/job_control.h"
#include "base/run_signals.h"
#include "core/glyphs.h"
#include "screen/colour_style.h"
#include "screen/key_press.h"
#include "screen/redirected_console.h"
#include "screen/screen_console.h"
#include "screen/terminal_presenter.h"

namespace mcidwex {
namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDOUT_FILENO;
constexpr auto kPauseBeforeKey = std::chrono::milliseconds(250);
// How long the rest of a key's bytes (an escape sequence, a UTF-8 character) may take to come
// after its first byte.
constexpr int kRestOfKeyMs = 100;

// A run in the background must not change or read the terminal: the system would stop it.
bool in_foreground(int fd) {
    return ::tcgetpgrp(fd) == ::getpgrp();
}

bool terminal_can_take_screen() {
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

// Changes a terminal's settings only in the foreground, and with SIGTTOU held back for the
// moment in which the run may have been moved to the background, so it never stops the run.
bool set_terminal_modes(int fd, const termios& modes) {
    if (!in_foreground(fd)) return false;
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ttou, &before);
    const bool done = ::tcsetattr(fd, TCSANOW, &modes) == 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return done;
}

// The terminal's settings as the shell left them, and echo off while the run holds it.
class QuietTerminal {
  public:
    explicit QuietTerminal(int fd) : fd_(fd) { take(); }
    ~QuietTerminal() { restore(); }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

    // The shell's settings are read anew unless still saved (a stop the run did not see).
    void take() {
        if (!saved_) saved_ = in_foreground(fd_) && ::tcgetattr(fd_, &shell_modes_) == 0;
        if (!saved_) return;
        termios quiet = shell_modes_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        set_terminal_modes(fd_, quiet);
    }
    // In the background the settings stay saved for the next take() or restore().
    void restore() {
        if (saved_ && set_terminal_modes(fd_, shell_modes_)) saved_ = false;
    }

  private:
    int fd_;
    termios shell_modes_{};
    bool saved_ = false;
};

enum class KeyRead { Key, Interrupted, Nothing };

// Waits for a first byte; EINTR is Interrupted, end of input or an error Nothing.
KeyRead read_first_byte(char& byte) {
    for (;;) {
        const ssize_t n = ::read(kIn, &byte, 1);
        if (n == 1) return KeyRead::Key;
        if (n < 0 && errno == EINTR) return KeyRead::Interrupted;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return KeyRead::Nothing;
        // A terminal left non-blocking by another program is waited for.
        pollfd pfd{kIn, POLLIN, 0};
        if (::poll(&pfd, 1, -1) < 0 && errno == EINTR) return KeyRead::Interrupted;
    }
}

// One key press without echo: its first byte, then whatever else the terminal sends for that
// key, so none of it lands in the shell afterwards.
KeyRead read_key_press() {
    termios modes{};
    const bool have_terminal = ::tcgetattr(kIn, &modes) == 0;
    if (have_terminal) {
        termios raw = modes;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        set_terminal_modes(kIn, raw);
    }
    char key[32];
    std::size_t length = 0;
    const KeyRead result = read_first_byte(key[0]);
    if (result == KeyRead::Key) {
        length = 1;
        while (!is_whole_key(std::string_view(key, length))) {
            pollfd pfd{kIn, POLLIN, 0};
            if (::poll(&pfd, 1, kRestOfKeyMs) <= 0) break;
            if (::read(kIn, &key[length], 1) != 1) break;
            ++length;
        }
    }
    if (have_terminal) set_terminal_modes(kIn, modes);
    return result;
}

void wait_for_key_on_stdin() {
    const bool break_key_before = deferred_signal() != 0;
    std::this_thread::sleep_for(kPauseBeforeKey);
    ::tcflush(kIn, TCIFLUSH);
    for (;;) {
        // Ctrl-C or Ctrl-\ answers the prompt too; a second press ends the run here.
        if (!break_key_before && deferred_signal() != 0) return;
        checkpoint();
        // Continued in the background after Ctrl-Z: a run there waits for no key.
        if (!in_foreground(kIn)) return;
        if (read_key_press() != KeyRead::Interrupted) return;
    }
}

class TerminalProgramConsole : public ProgramConsole, private TerminalOwner {
  public:
    TerminalProgramConsole()
        : sink_(kOut),
          presenter_(sink_, GlyphTable::for_locale(), colour_mode_from_environment()),
          terminal_(kOut),
          console_(presenter_, kOut),
          job_control_(*this) {}

    Console& console() override { return console_; }
    bool interactive() const override { return ::isatty(kIn) == 1 && in_foreground(kIn); }
    void wait_for_key() override {
        console_.flush();
        wait_for_key_on_stdin();
    }
    void end() override { give_back(); }

  private:
    void give_back() override {
        console_.end();
        terminal_.restore();
    }
    bool take_again() override {
        if (!in_foreground(kOut)) {
            give_back();
            return false;
        }
        terminal_.take();
        presenter_.resume();
        console_.flush();
        return true;
    }

    ByteSink sink_;
    TerminalPresenter presenter_;
    QuietTerminal terminal_;
    ScreenConsole console_;
    JobControl job_control_;
};

class StreamProgramConsole : public ProgramConsole {
  public:
    explicit StreamProgramConsole(std::optional<GlyphTable> glyphs)
        : sink_(kOut), console_(sink_, std::move(glyphs)) {}
    explicit StreamProgramConsole(std::span<char> storage)
        : sink_(kOut, storage), console_(sink_) {}

    Console& console() override { return console_; }
    bool interactive() const override {
        return ::isatty(kIn) == 1 && ::isatty(kOut) == 1 && in_foreground(kIn);
    }
    void wait_for_key() override {
        console_.flush();
        wait_for_key_on_stdin();
    }
    void end() override { console_.flush(); }

  private:
    ByteSink sink_;
    RedirectedConsole console_;
};

}  // namespace

std::unique_ptr<ProgramConsole> ProgramConsole::open() {
    if (::isatty(kOut) != 1) return std::make_unique<StreamProgramConsole>(std::nullopt);
    if (!terminal_can_take_screen()) {
        return std::make_unique<StreamProgramConsole>(GlyphTable::for_locale());
    }
    return std::make_unique<TerminalProgramConsole>();
}

ProgramConsole& ProgramConsole::without_memory() {
    static char storage[256];
    static StreamProgramConsole console{std::span<char>(storage)};
    return console;
}

}  // namespace mcidwex
