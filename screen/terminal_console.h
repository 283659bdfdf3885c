#pragma once

#include <chrono>

#include "base/byte_sink.h"
#include "base/job_control.h"
#include "screen/console.h"
#include "screen/quiet_terminal.h"
#include "screen/screen_model.h"
#include "screen/terminal_presenter.h"

namespace mcidwex {

// The console on the terminal of standard output, for a run: every operation changes the
// screen model in memory, and the presenter brings the terminal up to date at most about sixty
// times a second, and completely on flush. A million progress updates thus cost memory writes,
// while the terminal still shows a running count. It owns the terminal's state (echo off) for
// the run and gives it back around a stop (Ctrl-Z) and in end().
class TerminalConsole final : public Console, private TerminalOwner {
  public:
    // Standard output must be a terminal.
    TerminalConsole();

    void clear_screen() override;
    void set_colour(int n) override;
    void tab_to_column(int n) override;
    void write_text(std::string_view text) override;
    void write_line(std::string_view text) override;
    void locate(int row, int column) override;
    void write_labelled_number(int row, int column, int label_colour, std::string_view label,
                               int number_colour, std::string_view number_text) override;
    void write_labelled_counts(int row, int column, int label_colour, std::string_view label,
                               int number_colour, std::uint64_t first, std::uint64_t last) override;
    void flush() override;
    // A checkpoint (it may throw Terminated), then a refresh if the last one is old enough.
    void poll() override;

    bool interactive() const override;
    void wait_for_key() override;
    void end() override { give_back(); }

  private:
    // Every 256th operation polls, so the terminal catches up during a long job.
    void operation_done() {
        if ((++operations_ & 255u) == 0) poll();
    }
    TerminalSize terminal_size() const;
    void give_back() override;
    bool take_again() override;

    ByteSink sink_;
    TerminalPresenter presenter_;
    QuietTerminal terminal_;
    ScreenModel screen_;
    JobControl job_control_;
    std::chrono::steady_clock::time_point last_refresh_{};
    unsigned operations_ = 0;
};

}  // namespace mcidwex
