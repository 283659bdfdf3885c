#include "screen/count_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mcidwex {
namespace {

const std::string kLabel = "MCI Codes Converted:";

// The lines as formatting each count gives them.
std::string formatted(std::uint64_t first, std::uint64_t last) {
    std::string lines;
    for (std::uint64_t n = first; n <= last; ++n) lines += kLabel + count_text(n) + "\r\n";
    return lines;
}

// The lines put through room of `room` bytes at a time.
std::string put(std::uint64_t first, std::uint64_t last, std::size_t room) {
    CountLines lines(kLabel, first);
    std::string all;
    std::vector<char> buffer(room);
    while (lines.next() <= last) {
        const std::size_t n = lines.put(buffer.data(), room, last);
        EXPECT_GT(n, 0u);
        if (n == 0) break;
        all.append(buffer.data(), n);
    }
    return all;
}

// Around every change of the count's length (a digit more, the change to exponent notation,
// the seven digits losing and gaining trailing zeros, the end of exact counts), through rooms
// of one line, of a few lines and a half, and large: the lines are those of formatting each
// count, whatever the room cuts.
TEST(CountLines, AreTheFormattedLinesAroundEveryChangeOfLength) {
    const std::vector<std::uint64_t> changes = {
        1,        9,        10,       99,       100,      999,      1000,     9999,      99999,
        999999,   9999999,  10000000, 10000004, 10000005, 10000095, 10000995, 10009995,  10099995,
        10999995, 11000005, 12345675, 16777206, 16777216, 16777217, 99999999, 1ull << 40};
    for (const std::uint64_t change : changes) {
        const std::uint64_t first = change > 25 ? change - 25 : 0;
        const std::uint64_t last = change + 40;
        const std::string expected = formatted(first, last);
        for (const std::size_t room : {std::size_t{40}, std::size_t{100}, std::size_t{1} << 16}) {
            SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last) + " in " +
                         std::to_string(room));
            EXPECT_EQ(put(first, last, room), expected);
        }
    }
}

// Every count from just before 1E+07 to past 16777216, in room that cuts lines anywhere.
TEST(CountLines, AreTheFormattedLinesOverTheWholeExponentRange) {
    constexpr std::uint64_t kFirst = 9'999'000;
    constexpr std::uint64_t kLast = kLastExactCount + 1000;
    CountLines lines(kLabel, kFirst);
    std::vector<char> buffer(65'521);
    std::string pending;
    std::uint64_t count = kFirst;
    while (lines.next() <= kLast) {
        pending.append(buffer.data(), lines.put(buffer.data(), buffer.size(), kLast));
        std::size_t at = 0;
        for (std::string expected; count < lines.next(); ++count, at += expected.size()) {
            expected = kLabel + count_text(count) + "\r\n";
            ASSERT_EQ(pending.compare(at, expected.size(), expected), 0) << count;
        }
        pending.erase(0, at);
    }
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(count, kLast + 1);
}

}  // namespace
}  // namespace mcidwex
