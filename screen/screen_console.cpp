/*
 * Draws a screen model kept in memory on a terminal through a presenter: poll() flushes once 16 ms
 * have passed since the last flush, and end() draws a final time before the presenter stops
 * drawing.
 */
#include "screen/screen_console.h"

#include <sys/ioctl.h>

#include "base/run_signals.h"

namespace mcidwex {
namespace {

constexpr auto kRefreshInterval = std::chrono::milliseconds(16);

}  // namespace

ScreenConsole::ScreenConsole(TerminalPresenter& presenter, int tty_fd)
    : presenter_(presenter), tty_fd_(tty_fd) {
    presenter_.begin();
}

void ScreenConsole::flush() {
    presenter_.present(*this, terminal_size());
    last_refresh_ = std::chrono::steady_clock::now();
}

void ScreenConsole::poll() {
    checkpoint();
    if (std::chrono::steady_clock::now() - last_refresh_ >= kRefreshInterval) flush();
}

void ScreenConsole::end() {
    const TerminalSize size = terminal_size();
    presenter_.present(*this, size);
    presenter_.end(*this, size);
}

TerminalSize ScreenConsole::terminal_size() const {
    winsize ws{};
    // A failed query or a zero size leaves TerminalSize's default, 25 x 80.
    if (::ioctl(tty_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        return TerminalSize{ws.ws_row, ws.ws_col};
    }
    return TerminalSize{};
}

}  // namespace mcidwex
