#include "screen/screen_model.h"

#include <algorithm>
#include <cstring>

#include "base/error_sites.h"
#include "base/fatal_error.h"
#include "screen/count_text.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::ScreenModel& kSites = kErrorSites.screen_model;

constexpr int kTabWidth = 8;

constexpr std::array<bool, 256> kActedOn = [] {
    std::array<bool, 256> table{};
    for (int byte : {7, 9, 10, 11, 12, 13, 28, 29, 30, 31}) table[byte] = true;
    return table;
}();

bool is_acted_on(std::uint8_t byte) {
    return kActedOn[byte];
}

// Whether no byte of the text is acted on. Every such byte is below 32, which eight bytes at a
// time can rule out; only a word that may hold one is looked at byte by byte.
bool is_plain(std::string_view text) {
    constexpr std::uint64_t kThirtyTwos = 0x2020202020202020ull;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (((word - kThirtyTwos) & ~word & kHighBits) == 0) continue;
        for (std::size_t k = i; k < i + 8; ++k) {
            if (is_acted_on(static_cast<std::uint8_t>(text[k]))) return false;
        }
    }
    for (; i < text.size(); ++i) {
        if (is_acted_on(static_cast<std::uint8_t>(text[i]))) return false;
    }
    return true;
}

}  // namespace

ScreenModel::ScreenModel() {
    dirty_.fill(true);
}

void ScreenModel::tab_to_column(int n) {
    const int target = (std::max(n, 1) - 1) % kColumns + 1;
    if (column_ > target) {
        line_end();
    }
    while (column_ < target) put_byte(' ');
}

void ScreenModel::write_labelled_counts(int row, int column, int label_colour,
                                        std::string_view label, int number_colour,
                                        std::uint64_t first, std::uint64_t last) {
    if (first > last) return;
    // When each line stays on its row, which the line end after it leaves without scrolling,
    // every write puts the label and the count's text into the same cells. The row then ends
    // up showing the last count's text and, beyond it, the tail of the latest longer text
    // before it, and so on: only those counts need writing, oldest first.
    const bool stays_in_place =
        row < kScrollRows && is_plain(label) &&
        column + static_cast<long>(label.size() + kLongestCountText) - 1 <= kColumns;
    if (!stays_in_place) {
        for (CountingText count(first);; count.step()) {
            write_labelled_number(row, column, label_colour, label, number_colour, count.text());
            if (count.count() == last) break;
        }
        return;
    }
    // Each count found is longer than the one after it, and no text is longer than
    // kLongestCountText: the list cannot overflow.
    std::array<std::uint64_t, kLongestCountText> visible;
    std::size_t found = 0;
    for (std::uint64_t n = last;;) {
        visible[found++] = n;
        n = latest_longer_count_before(n);
        if (n == 0 || n < first) break;
    }
    while (found > 0) {
        write_labelled_number(row, column, label_colour, label, number_colour,
                              count_text(visible[--found]));
    }
}

void ScreenModel::clear_screen() {
    for (int r = 1; r <= kRows; ++r) fill_row(r);
    row_ = 1;
    column_ = 1;
    ++clears_;
}

void ScreenModel::set_colour(int n) {
    if (n < 0 || n > 31) fail(Error::IllegalFunctionCall, kSites.set_colour);
    const std::uint8_t blink = n >= 16 ? 0x80 : 0x00;
    attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | blink | (n & 0x0F));
}

void ScreenModel::write_text(std::string_view text) {
    const auto length = static_cast<long>(text.size());
    if (length > 0 && column_ != 1 && column_ + length - 1 > kColumns) line_end();
    std::size_t i = 0;
    // Most texts fit on the row: their plain bytes go straight into the cells.
    if (column_ + length - 1 <= kColumns) {
        while (i < text.size() && !is_acted_on(static_cast<std::uint8_t>(text[i]))) ++i;
        put_plain(text.substr(0, i));
    }
    for (; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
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
        fail(Error::IllegalFunctionCall, kSites.locate);
    }
    row_ = row;
    column_ = column;
}

void ScreenModel::write_labelled_number(int row, int column, int label_colour,
                                        std::string_view label, int number_colour,
                                        std::string_view number_text) {
    locate(row, column);
    set_colour(label_colour);
    const auto total = static_cast<long>(label.size() + number_text.size());
    if (label.empty() || column + total - 1 > kColumns || !is_plain(label) ||
        !is_plain(number_text)) {
        write_text(label);
        set_colour(number_colour);
        write_line(number_text);
        return;
    }
    put_plain(label);
    set_colour(number_colour);
    put_plain(number_text);
    line_end();
}

void ScreenModel::put_plain(std::string_view text) {
    Cell* cell = &cells_[row_ - 1][column_ - 1];
    for (std::size_t k = 0; k < text.size(); ++k) {
        cell[k] = Cell{static_cast<std::uint8_t>(text[k]), attribute_};
    }
    column_ += static_cast<int>(text.size());
    if (!text.empty()) dirty_[row_ - 1] = true;
}

void ScreenModel::put_byte(std::uint8_t byte) {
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
