#pragma once

#include <array>
#include <string>

#include "base/byte_sink.h"
#include "core/glyphs.h"
#include "screen/colour_style.h"
#include "screen/screen_model.h"

namespace mcidwex {

struct TerminalSize {
    int rows = ScreenModel::kRows;
    int columns = ScreenModel::kColumns;
};

// Brings a terminal up to date with the screen model: model cell (r, c) at terminal row r,
// column c, only the cells that changed since the last call, clipped to the terminal's size.
// Between end() and resume() (a stop, a run in the background) the terminal is the shell's and
// nothing is drawn.
class TerminalPresenter {
  public:
    TerminalPresenter(ByteSink& out, GlyphTable glyphs, ColourMode colours);

    // Hides the cursor; the model's first operation follows.
    void begin();
    void present(ScreenModel& model, TerminalSize size);
    // Colours reset, the cursor shown at the model's cursor; the terminal is left to the shell.
    void end(const ScreenModel& model, TerminalSize size);
    // Takes the terminal again: the cursor hidden, and the next present() redraws everything,
    // whatever the shell wrote meanwhile.
    void resume();

  private:
    void move_to(int row, int column);
    void invalidate();

    ByteSink& out_;
    GlyphTable glyphs_;
    std::array<std::string, 256> sgr_;
    std::array<std::array<Cell, ScreenModel::kColumns>, ScreenModel::kRows> shown_{};
    std::array<bool, ScreenModel::kRows> shown_valid_{};
    TerminalSize size_{0, 0};
    unsigned clears_seen_ = 0;
    unsigned bells_seen_ = 0;
    int attribute_ = -1;
    bool holds_terminal_ = false;
};

}  // namespace mcidwex
