/*
 * Picks the console a run writes to and manages the terminal's modes around it. A standard output
 * that is no terminal gets a plain stream without a glyph table, a dumb terminal the same stream
 * with one, and other terminals the full screen with echo off. Both kinds flush before they wait
 * for a key, so the prompt is visible by then. Calling end() shows what is left and, on the full
 * screen, gives echo back.
 */
#include "console/program_console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "console/byte_sink.h"
#include "console/colour_style.h"
#include "console/glyphs.h"
#include "console/redirected_console.h"
#include "console/run_signals.h"
#include "console/screen_console.h"
#include "console/terminal_presenter.h"

namespace mcidwex {
namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDOUT_FILENO;
constexpr auto kPauseBeforeKey = std::chrono::milliseconds(250);

// A run in the background must not change or read the terminal: the system would stop it.
bool in_foreground(int fd) {
    // On a descriptor that is no terminal tcgetpgrp gives -1, which matches no process group, so
    // the answer is false there too.
    return ::tcgetpgrp(fd) == ::getpgrp();
}

bool terminal_can_take_screen() {
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

// Switches echo off on a terminal for as long as it lives.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        saved_ok_ = in_foreground(fd_) && ::tcgetattr(fd_, &saved_) == 0;
        if (!saved_ok_) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        ::tcsetattr(fd_, TCSANOW, &quiet);
    }
    ~EchoOff() { restore(); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    void restore() {
        // Clearing the flag makes a second call do nothing: after end() the destructor leaves
        // alone whatever the terminal was set to since.
        if (saved_ok_) ::tcsetattr(fd_, TCSANOW, &saved_);
        saved_ok_ = false;
    }

  private:
    int fd_;
    termios saved_{};
    bool saved_ok_ = false;
};

void wait_for_key_on_stdin() {
    // Keys struck during the pause are thrown away by the tcflush below, so typing ahead does not
    // answer the prompt.
    std::this_thread::sleep_for(kPauseBeforeKey);
    termios saved{};
    const bool have_terminal = ::tcgetattr(kIn, &saved) == 0;
    if (have_terminal) {
        termios raw = saved;
        // Without ICANON, and with VMIN 1 and VTIME 0, read returns on the first byte, with no
        // Enter needed.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(kIn, TCSANOW, &raw);
    }
    ::tcflush(kIn, TCIFLUSH);
    char key;
    ssize_t n;
    do {
        n = ::read(kIn, &key, 1);
    } while (n < 0 && errno == EINTR && !termination_requested());
    // Put back before the checkpoint, which may throw and would otherwise leave the terminal raw.
    if (have_terminal) ::tcsetattr(kIn, TCSANOW, &saved);
    throw_if_terminated();
}

class TerminalProgramConsole : public ProgramConsole {
  public:
    TerminalProgramConsole()
        : sink_(kOut),
          presenter_(sink_, GlyphTable::for_locale(), colour_mode_from_environment()),
          echo_off_(kOut),
          console_(presenter_, kOut) {}

    Console& console() override { return console_; }
    // Only input is tested, since open() builds this class just when output is a terminal.
    bool interactive() const override { return ::isatty(kIn) == 1 && in_foreground(kIn); }
    void wait_for_key() override {
        console_.flush();
        wait_for_key_on_stdin();
    }
    void end() override {
        console_.end();
        echo_off_.restore();
    }

  private:
    // Destruction runs in reverse: the console goes first, then echo returns, and the sink
    // outlives both and flushes last.
    ByteSink sink_;
    TerminalPresenter presenter_;
    EchoOff echo_off_;
    ScreenConsole console_;
};

class StreamProgramConsole : public ProgramConsole {
  public:
    explicit StreamProgramConsole(std::optional<GlyphTable> glyphs)
        : sink_(kOut), console_(sink_, std::move(glyphs)) {}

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

}  // namespace mcidwex
