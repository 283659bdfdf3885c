/*
 * Keeps the screen in memory and lets the terminal follow at a slower pace. A console operation
 * changes the model and is then counted; every 256th count polls, and a poll draws only when 16 ms
 * have passed since the last flush. Around a stop, give_back() and take_again() hand the terminal
 * over and reclaim it; the model keeps its cells meanwhile, so the screen can be redrawn from
 * them.
 */
#include "screen/terminal_console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "base/run_signals.h"
#include "core/glyphs.h"
#include "screen/colour_style.h"
#include "screen/key_wait.h"

namespace mcidwex {
namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDOUT_FILENO;
constexpr auto kRefreshInterval = std::chrono::milliseconds(16);

}  // namespace

TerminalConsole::TerminalConsole()
    : sink_(kOut),
      presenter_(sink_, GlyphTable::for_locale(), colour_mode_from_environment()),
      terminal_(kOut),
      job_control_(*this) {
    presenter_.begin();
}

void TerminalConsole::clear_screen() {
    screen_.clear_screen();
    operation_done();
}

void TerminalConsole::set_colour(int n) {
    screen_.set_colour(n);
    operation_done();
}

void TerminalConsole::tab_to_column(int n) {
    screen_.tab_to_column(n);
    operation_done();
}

void TerminalConsole::write_text(std::string_view text) {
    screen_.write_text(text);
    operation_done();
}

void TerminalConsole::write_line(std::string_view text) {
    screen_.write_line(text);
    operation_done();
}

void TerminalConsole::locate(int row, int column) {
    screen_.locate(row, column);
    operation_done();
}

void TerminalConsole::write_labelled_number(int row, int column, int label_colour,
                                            std::string_view label, int number_colour,
                                            std::string_view number_text) {
    screen_.write_labelled_number(row, column, label_colour, label, number_colour, number_text);
    operation_done();
}

void TerminalConsole::write_labelled_counts(int row, int column, int label_colour,
                                            std::string_view label, int number_colour,
                                            std::uint64_t first, std::uint64_t last) {
    // Counts in reverse order write nothing, and count as no operation.
    if (first > last) return;
    // The whole range is one operation, however many counts it spans, so no poll comes before its
    // end.
    screen_.write_labelled_counts(row, column, label_colour, label, number_colour, first, last);
    operation_done();
}

void TerminalConsole::flush() {
    presenter_.present(screen_, terminal_size());
    last_refresh_ = std::chrono::steady_clock::now();
}

void TerminalConsole::poll() {
    checkpoint();
    if (std::chrono::steady_clock::now() - last_refresh_ >= kRefreshInterval) flush();
}

bool TerminalConsole::interactive() const {
    return ::isatty(kIn) == 1 && in_foreground(kIn);
}

void TerminalConsole::wait_for_key() {
    // Texts written since the last refresh may so far be in the model only; they must show before
    // the wait.
    flush();
    wait_for_key_on_stdin();
}

void TerminalConsole::give_back() {
    const TerminalSize size = terminal_size();
    // Must come before presenter_.end(), after which present() returns without drawing.
    presenter_.present(screen_, size);
    presenter_.end(screen_, size);
    terminal_.restore();
}

bool TerminalConsole::take_again() {
    if (!in_foreground(kOut)) {
        give_back();
        return false;
    }
    terminal_.take();
    // Must precede the flush: until it runs, present() draws nothing, and it makes the flush
    // redraw every row.
    presenter_.resume();
    flush();
    return true;
}

TerminalSize TerminalConsole::terminal_size() const {
    winsize ws{};
    // A size of zero would clip everything away, so it counts as unknown and gives 25 x 80.
    if (::ioctl(kOut, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        return TerminalSize{ws.ws_row, ws.ws_col};
    }
    return TerminalSize{};
}

}  // namespace mcidwex
