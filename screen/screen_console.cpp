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

void ScreenConsole::clear_screen() {
    model_.clear_screen();
    tick();
}

void ScreenConsole::set_colour(int n) {
    model_.set_colour(n);
    tick();
}

void ScreenConsole::tab_to_column(int n) {
    model_.tab_to_column(n);
    tick();
}

void ScreenConsole::write_text(std::string_view text) {
    model_.write_text(text);
    tick();
}

void ScreenConsole::write_line(std::string_view text) {
    model_.write_line(text);
    tick();
}

void ScreenConsole::locate(int row, int column) {
    model_.locate(row, column);
    tick();
}

void ScreenConsole::write_number(float value) {
    model_.write_number(value);
    tick();
}

void ScreenConsole::write_labelled_number(int row, int column, int label_colour,
                                          std::string_view label, int number_colour,
                                          std::string_view number_text) {
    model_.write_labelled_number(row, column, label_colour, label, number_colour, number_text);
    tick();
}

void ScreenConsole::write_labelled_counts(int row, int column, int label_colour,
                                          std::string_view label, int number_colour,
                                          std::uint64_t first, std::uint64_t last) {
    model_.write_labelled_counts(row, column, label_colour, label, number_colour, first, last);
    tick();
}

void ScreenConsole::flush() {
    presenter_.present(model_, terminal_size());
    last_refresh_ = std::chrono::steady_clock::now();
}

void ScreenConsole::poll() {
    checkpoint();
    if (std::chrono::steady_clock::now() - last_refresh_ >= kRefreshInterval) flush();
}

void ScreenConsole::end() {
    const TerminalSize size = terminal_size();
    presenter_.present(model_, size);
    presenter_.end(model_, size);
}

TerminalSize ScreenConsole::terminal_size() const {
    winsize ws{};
    if (::ioctl(tty_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        return TerminalSize{ws.ws_row, ws.ws_col};
    }
    return TerminalSize{};
}

}  // namespace mcidwex
