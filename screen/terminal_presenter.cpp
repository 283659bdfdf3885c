/*
 * Draws the model's changed cells with escape sequences sent through the sink, which each drawing
 * flushes at its end. A copy of what the terminal shows is compared with the model, so an
 * unchanged cell costs no output; a clear, a new size or resume() makes that copy invalid. begin()
 * must come first, since present() and end() do nothing while the terminal is not held.
 */
#include "screen/terminal_presenter.h"

#include <algorithm>

namespace mcidwex {
namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kResetAttributes = "\x1b[0m";
constexpr std::string_view kClearTerminal = "\x1b[2J";

}  // namespace

TerminalPresenter::TerminalPresenter(ByteSink& out, GlyphTable glyphs, ColourMode colours)
    : out_(out), glyphs_(std::move(glyphs)) {
    for (int a = 0; a < 256; ++a)
        sgr_[a] = sgr_for_attribute(static_cast<std::uint8_t>(a), colours);
}

void TerminalPresenter::begin() {
    out_.append(kHideCursor);
    out_.flush();
    holds_terminal_ = true;
}

void TerminalPresenter::resume() {
    begin();
    invalidate();
}

void TerminalPresenter::invalidate() {
    out_.append(kResetAttributes);
    out_.append(kClearTerminal);
    // No cell has the attribute -1, so the next glyph drawn sends its colour sequence first.
    attribute_ = -1;
    shown_valid_.fill(false);
}

void TerminalPresenter::move_to(int row, int column) {
    out_.append("\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H');
}

void TerminalPresenter::present(ScreenModel& model, TerminalSize size) {
    if (!holds_terminal_) return;
    if (model.clears() != clears_seen_ || size.rows != size_.rows ||
        size.columns != size_.columns) {
        clears_seen_ = model.clears();
        size_ = size;
        invalidate();
    }
    const int rows = std::min(size.rows, ScreenModel::kRows);
    const int columns = std::min(size.columns, ScreenModel::kColumns);
    for (int r = 1; r <= rows; ++r) {
        const bool valid = shown_valid_[r - 1];
        if (valid && !model.row_dirty(r)) continue;
        auto& shown_row = shown_[r - 1];
        int next_column = 0;  // where the terminal's cursor stands after our last glyph
        for (int c = 1; c <= columns; ++c) {
            const Cell& cell = model.cell(r, c);
            if (valid && shown_row[c - 1] == cell) continue;
            // With changes in columns 5, 6 and 9, the cursor is moved to 5 and to 9, while 6
            // follows 5 by itself; the starting 0 matches no column, so a row's first change
            // always moves.
            if (c != next_column) move_to(r, c);
            if (cell.attribute != attribute_) {
                attribute_ = cell.attribute;
                out_.append(sgr_[cell.attribute]);
            }
            out_.append(glyphs_[cell.byte]);
            shown_row[c - 1] = cell;
            next_column = c + 1;
        }
        shown_valid_[r - 1] = true;
    }
    // Rows below a small terminal lose their marks undrawn; when it grows, the new size redraws
    // them.
    model.clear_dirty();
    // One bell byte for each bell the model sounded; a terminal may still ring fewer.
    for (; bells_seen_ != model.bells(); ++bells_seen_) out_.append('\a');
    out_.flush();
}

void TerminalPresenter::end(const ScreenModel& model, TerminalSize size) {
    if (!holds_terminal_) return;
    holds_terminal_ = false;
    const int row = std::clamp(model.cursor_row(), 1, std::max(1, size.rows));
    // After a character in column 80 the model's column is 81, brought back to 80 here; the outer
    // max keeps the upper bound from falling below 1.
    const int column = std::clamp(model.cursor_column(), 1,
                                  std::max(1, std::min(size.columns, ScreenModel::kColumns)));
    out_.append(kResetAttributes);
    move_to(row, column);
    out_.append(kShowCursor);
    out_.flush();
}

}  // namespace mcidwex
