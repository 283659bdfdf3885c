#include "screen/count_lines.h"

#include <algorithm>
#include <cstring>

namespace mcidwex {

namespace {

// Lines up to this long are copied as a whole number of vector stores, not by length.
constexpr std::size_t kShortLine = 64;

}  // namespace

std::size_t CountLines::put(char* to, std::size_t room, std::uint64_t last) {
    char* const start = to;
    while (line_.count() <= last) {
        const std::string_view text = line_.text();
        const bool by_digit = line_.count() < kLargestPlainCount;
        const std::uint64_t lines = std::min<std::uint64_t>(
            by_digit ? line_.counts_by_last_digit(last) : line_.counts_alike(last),
            room / text.size());
        if (lines == 0) break;
        const std::size_t digit = line_.last_digit_at();
        // A copy of kShortLine bytes stays within the lines of this run: the room may end
        // right after them.
        char line[kShortLine] = {};
        const bool short_line = text.size() <= kShortLine;
        if (short_line) std::memcpy(line, text.data(), text.size());
        for (std::uint64_t k = 0; k < lines; ++k, to += text.size()) {
            if (short_line && (lines - k) * text.size() >= kShortLine) {
                std::memcpy(to, line, kShortLine);
            } else {
                std::memcpy(to, text.data(), text.size());
            }
            if (by_digit) to[digit] = static_cast<char>(text[digit] + static_cast<char>(k));
        }
        room -= lines * text.size();
        line_.skip(lines - 1);
        line_.step();
    }
    return static_cast<std::size_t>(to - start);
}

}  // namespace mcidwex
