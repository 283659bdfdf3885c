#include "screen/redirected_console.h"

#include <algorithm>
#include <cstring>

#include "base/error_sites.h"
#include "base/fatal_error.h"
#include "screen/screen_model.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::RedirectedConsole& kSites = kErrorSites.redirected_console;

}  // namespace

RedirectedConsole::RedirectedConsole(ByteSink& out, std::optional<GlyphTable> glyphs)
    : out_(out), glyphs_(std::move(glyphs)) {}

void RedirectedConsole::set_colour(int n) {
    if (n < 0 || n > 31) fail(Error::IllegalFunctionCall, kSites.set_colour);
}

void RedirectedConsole::locate(int row, int column) {
    if (row < 1 || row > ScreenModel::kRows || column < 1 || column > ScreenModel::kColumns) {
        fail(Error::IllegalFunctionCall, kSites.locate);
    }
}

void RedirectedConsole::tab_to_column(int n) {
    const long target = (std::max(n, 1) - 1) % ScreenModel::kColumns + 1;
    if (column_ > target) line_end();
    while (column_ < target) {
        out_.append(' ');
        ++column_;
    }
}

void RedirectedConsole::write_text(std::string_view text) {
    const auto length = static_cast<long>(text.size());
    if (length > 0 && column_ != 1 && column_ + length - 1 > ScreenModel::kColumns) line_end();
    put(text);
    column_ += length;
}

void RedirectedConsole::write_line(std::string_view text) {
    write_text(text);
    line_end();
}

// The five operations without going through the interface for each.
void RedirectedConsole::write_labelled_number(int row, int column, int label_colour,
                                              std::string_view label, int number_colour,
                                              std::string_view number_text) {
    RedirectedConsole::locate(row, column);
    RedirectedConsole::set_colour(label_colour);
    RedirectedConsole::write_text(label);
    RedirectedConsole::set_colour(number_colour);
    RedirectedConsole::write_line(number_text);
}

// One line per count. The first may start after other text on the row; from there on each
// starts in column 1, and when every count's text fits on the row after the label, a line is
// the label, the count's text and a line end: only its digits change from one to the next.
void RedirectedConsole::write_labelled_counts(int row, int column, int label_colour,
                                              std::string_view label, int number_colour,
                                              std::uint64_t first, std::uint64_t last) {
    if (first > last) return;
    CountingText count(first);
    RedirectedConsole::write_labelled_number(row, column, label_colour, label, number_colour,
                                             count.text());
    if (first == last) return;
    if (label.size() + kLongestCountText <= ScreenModel::kColumns && !glyphs_) {
        for (CountingText line(first + 1, label, "\r\n");; line.step()) {
            // Up to ten lines in a row differ in the count's last digit only: each is copied
            // from the same text and its digit put in the copy. The text itself then changes
            // once per ten lines, not right before each copy of it is read.
            const std::uint64_t lines = line.counts_by_last_digit(last);
            const std::string_view text = line.text();
            const std::size_t bytes = lines * text.size();
            if (bytes > out_.capacity()) {
                out_.append(text);
            } else {
                const std::size_t digit = line.last_digit_at();
                char* to = out_.room_for(bytes);
                for (std::uint64_t k = 0; k < lines; ++k, to += text.size()) {
                    std::memcpy(to, text.data(), text.size());
                    to[digit] = static_cast<char>(text[digit] + static_cast<char>(k));
                }
                out_.added(bytes);
                for (std::uint64_t k = 1; k < lines; ++k) line.step();
            }
            if (line.count() == last) return;
        }
    }
    while (count.count() != last) {
        count.step();
        RedirectedConsole::write_labelled_number(row, column, label_colour, label, number_colour,
                                                 count.text());
    }
}

void RedirectedConsole::line_end() {
    out_.append("\r\n");
    column_ = 1;
}

void RedirectedConsole::put(std::string_view bytes) {
    if (!glyphs_) [[likely]] {
        out_.append(bytes);
        return;
    }
    for (char c : bytes) out_.append((*glyphs_)[static_cast<std::uint8_t>(c)]);
}

}  // namespace mcidwex
