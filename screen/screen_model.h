#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "screen/console.h"

namespace mcidwex {

// One screen cell: a code-page-437 byte and a PC text attribute (bits 0-3 foreground,
// bits 4-6 background, bit 7 blink).
struct Cell {
    std::uint8_t byte = ' ';
    std::uint8_t attribute = 0x07;

    int foreground() const { return attribute & 0x0F; }
    int background() const { return (attribute >> 4) & 0x07; }
    bool blink() const { return (attribute & 0x80) != 0; }
    friend bool operator==(const Cell&, const Cell&) = default;
};

// The 80 x 25 text screen in memory, a value, and the console operations on it. A presenter
// draws it on a terminal (TerminalConsole), reading the dirty marks to redraw only what changed;
// poll() and flush() do nothing here.
class ScreenModel final : public Console {
  public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;
    static constexpr int kScrollRows = 24;

    ScreenModel();

    void clear_screen() override;
    void set_colour(int n) override;
    void tab_to_column(int n) override;
    void write_text(std::string_view text) override;
    void write_line(std::string_view text) override;
    void locate(int row, int column) override;
    // The five operations in one step.
    void write_labelled_number(int row, int column, int label_colour, std::string_view label,
                               int number_colour, std::string_view number_text) override;
    // Writes only the counts whose text stays visible.
    void write_labelled_counts(int row, int column, int label_colour, std::string_view label,
                               int number_colour, std::uint64_t first, std::uint64_t last) override;
    void flush() override {}

    // Row and column count from 1; the column may be 81 after a character in column 80.
    const Cell& cell(int row, int column) const { return cells_[row - 1][column - 1]; }
    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }
    std::uint8_t current_attribute() const { return attribute_; }

    bool row_dirty(int row) const { return dirty_[row - 1]; }
    void clear_dirty() { dirty_.fill(false); }
    // Grows by one at every clear screen, so a presenter knows to start from a blank screen.
    unsigned clears() const { return clears_; }
    // Bells sounded so far; a presenter rings for the ones it has not seen.
    unsigned bells() const { return bells_; }

  private:
    // Writes plain bytes into the cells from the cursor on; they fit on the row.
    void put_plain(std::string_view text);
    void put_byte(std::uint8_t byte);
    void put_control(std::uint8_t byte);
    void line_end();
    void fill_row(int row);

    std::array<std::array<Cell, kColumns>, kRows> cells_{};
    std::array<bool, kRows> dirty_{};
    int row_ = 1;
    int column_ = 1;
    std::uint8_t attribute_ = 0x07;
    unsigned clears_ = 0;
    unsigned bells_ = 0;
};

}  // namespace mcidwex
