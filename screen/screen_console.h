#pragma once

#include <chrono>

#include "screen/console.h"
#include "screen/screen_model.h"
#include "screen/terminal_presenter.h"

namespace mcidwex {

// The console writer on a terminal: every operation changes the screen model in memory, and the
// terminal catches up at most about sixty times a second, and completely on flush. A million
// progress updates thus cost memory writes, while the terminal still shows a running count.
class ScreenConsole : public Console {
  public:
    // tty_fd is the terminal's descriptor, read for its size at each refresh.
    ScreenConsole(TerminalPresenter& presenter, int tty_fd);

    void clear_screen() override;
    void set_colour(int n) override;
    void tab_to_column(int n) override;
    void write_text(std::string_view text) override;
    void write_line(std::string_view text) override;
    void locate(int row, int column) override;
    void write_number(float value) override;
    void write_labelled_number(int row, int column, int label_colour, std::string_view label,
                               int number_colour, std::string_view number_text) override;
    void write_labelled_counts(int row, int column, int label_colour, std::string_view label,
                               int number_colour, std::uint64_t first, std::uint64_t last) override;
    void flush() override;
    void poll() override;

    // Final refresh, colours reset and the cursor shown at the model's cursor.
    void end();

  private:
    void tick() {
        if ((++operations_ & 255u) == 0) poll();
    }
    TerminalSize terminal_size() const;

    ScreenModel model_;
    TerminalPresenter& presenter_;
    int tty_fd_;
    unsigned operations_ = 0;
    std::chrono::steady_clock::time_point last_refresh_{};
};

}  // namespace mcidwex
