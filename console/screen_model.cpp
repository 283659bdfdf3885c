/*
 * Keeps a text screen in memory as rows of cells, each a byte with its colour attribute, and marks
 * the rows that changed. Text is split into control bytes, which move the cursor or clear the
 * screen, and the rest, which fill cells. Line ends scroll only the first kScrollRows rows. The
 * column may rest one past the right edge, and the wrap happens when the next byte is put.
 */
#include "console/screen_model.h"

#include <algorithm>

#include "console/fatal_error.h"
#include "console/number_text.h"

namespace mcidwex {
namespace {

constexpr std::uint16_t kSegment = 0x0301;
constexpr Site kSiteSetColour{kSegment, 0x0010};
constexpr Site kSiteLocate{kSegment, 0x0020};

constexpr int kTabWidth = 8;

bool is_acted_on(std::uint8_t byte) {
    switch (byte) {
        case 7: case 9: case 10: case 11: case 12: case 13: case 28: case 29: case 30: case 31:
            return true;
        default:
            return false;
    }
}

}  // namespace

ScreenModel::ScreenModel() { dirty_.fill(true); }

void ScreenModel::clear_screen() {
    for (int r = 1; r <= kRows; ++r) fill_row(r);
    row_ = 1;
    column_ = 1;
    ++clears_;
}

void ScreenModel::set_colour(int n) {
    if (n < 0 || n > 31) fail(Error::IllegalFunctionCall, kSiteSetColour);
    // Colours 16 to 31 are 0 to 15 with the blink bit, and the background bits stay: attribute
    // 0x1F with n = 20 becomes 0x94.
    const std::uint8_t blink = n >= 16 ? 0x80 : 0x00;
    attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | blink | (n & 0x0F));
}

void ScreenModel::tab_to_column(int n) {
    // Columns past the edge wrap round: 80 stays 80, 81 becomes 1, and anything below 1 counts as
    // 1.
    const int target = (std::max(n, 1) - 1) % kColumns + 1;
    if (column_ > target) {
        line_end();
    }
    while (column_ < target) put_byte(' ');
}

void ScreenModel::write_text(std::string_view text) {
    const auto length = static_cast<long>(text.size());
    // Text that would cross the edge starts on a new line: at column 75 six bytes still fit, seven
    // do not. From column 1 it stays, and put_byte wraps it.
    if (length > 0 && column_ != 1 && column_ + length - 1 > kColumns) line_end();
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (is_acted_on(byte)) {
            put_control(byte);
        } else {
            put_byte(byte);
        }
    }
}

void ScreenModel::write_line(std::string_view text) {
    write_text(text);
    line_end();
}

void ScreenModel::locate(int row, int column) {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) {
        fail(Error::IllegalFunctionCall, kSiteLocate);
    }
    row_ = row;
    column_ = column;
}

void ScreenModel::write_number(float value) { write_line(number_text(value)); }

void ScreenModel::put_byte(std::uint8_t byte) {
    // Wrapping this late lets a full row followed by a line end move down one row, not two.
    if (column_ > kColumns) line_end();
    cells_[row_ - 1][column_ - 1] = Cell{byte, attribute_};
    dirty_[row_ - 1] = true;
    ++column_;
}

// Cursor moves stay inside the screen: right stops at column 80, down at the last row of the
// scrolling area, up at row 1 and left at column 1.
void ScreenModel::put_control(std::uint8_t byte) {
    switch (byte) {
        case 7:
            ++bells_;
            break;
        case 9:
            // Writes at least one space, so a tab at column 9 goes on to 17.
            do {
                put_byte(' ');
            } while ((column_ - 1) % kTabWidth != 0);
            break;
        case 10:
        case 13:
            line_end();
            break;
        case 11:
            row_ = 1;
            column_ = 1;
            break;
        case 12:
            clear_screen();
            break;
        case 28:
            if (column_ < kColumns) ++column_;
            break;
        case 29:
            column_ = std::clamp(column_ - 1, 1, kColumns);
            break;
        case 30:
            if (row_ > 1) --row_;
            break;
        case 31:
            if (row_ < kScrollRows) ++row_;
            break;
        default:
            break;
    }
}

void ScreenModel::line_end() {
    column_ = 1;
    if (row_ < kScrollRows) {
        ++row_;
        return;
    }
    // Rows below the scrolling area keep their cells, but a cursor placed there is brought back to
    // the area's last row.
    std::move(cells_.begin() + 1, cells_.begin() + kScrollRows, cells_.begin());
    fill_row(kScrollRows);
    std::fill(dirty_.begin(), dirty_.begin() + kScrollRows, true);
    row_ = kScrollRows;
}

void ScreenModel::fill_row(int row) {
    cells_[row - 1].fill(Cell{' ', attribute_});
    dirty_[row - 1] = true;
}

}  // namespace mcidwex
