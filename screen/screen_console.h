#pragma once

#include <chrono>

#include "screen/screen_model.h"
#include "screen/terminal_presenter.h"

namespace mcidwex {

// The console writer on a terminal: every operation changes the screen model in memory, and the
// terminal catches up at most about sixty times a second, and completely on flush. A million
// progress updates thus cost memory writes, while the terminal still shows a running count.
class ScreenConsole : public ScreenModel {
  public:
    // tty_fd is the terminal's descriptor, read for its size at each refresh.
    ScreenConsole(TerminalPresenter& presenter, int tty_fd);

    void flush() override;
    // A checkpoint (it may throw Terminated), then a refresh if the last one is old enough.
    void poll() override;

    // Final refresh, colours reset and the cursor shown at the model's cursor.
    void end();

  private:
    TerminalSize terminal_size() const;

    TerminalPresenter& presenter_;
    int tty_fd_;
    std::chrono::steady_clock::time_point last_refresh_{};
};

}  // namespace mcidwex
