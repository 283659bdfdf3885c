/*
 * Checks which pairs of a text the scanner reports as codes and which mark each one gets. codes_in
 * drives a single scanner through a text block by block and collects the codes in order; the test
 * compares them with the expected list twice, for the text in one piece and for its single bytes.
 * Both agree only if the scanner carries a half-read pair or escape over from one block to the
 * next.
 */
#include "core/pair_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mcidwex {
namespace {

struct Found {
    std::string pair;
    PairMark mark;
    bool operator==(const Found&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Found.
void PrintTo(const Found& f, std::ostream* os) {
    *os << f.pair << " " << static_cast<int>(f.mark);
}

// The codes of a text as the scanner finds them, fed in blocks of `block` bytes.
std::vector<Found> codes_in(std::string_view text, std::size_t block = 1 << 20) {
    CodeTable table;
    table.load();
    PairScanner scanner(table);
    std::vector<Found> found;
    for (std::size_t at = 0; at < text.size(); at += block) {
        for_each_pair(scanner, text.substr(at, block), [&](std::size_t, const Pair& p) {
            // A pair outside the table leaves no entry: "@z@g" gives only @g, yet the z still
            // counts as the letter before it.
            if (p.is_code)
                found.push_back({"@" + std::string(1, static_cast<char>(p.second)), p.mark});
        });
    }
    return found;
}

struct MarkCase {
    std::string what;
    std::string text;
    std::vector<Found> codes;
};

TEST(PairScanner, MarksACodeInsideAWordOnlyWhereALetterOrDigitOfTextComesBefore) {
    using enum PairMark;
    // The two-byte escape is split into two literals because a hex escape takes every hex digit
    // after it, so \x1b7 would be one character. In "\x1b[5@g" the @ ends the escape, yet the pair
    // is still reported, marked InsideEscape.
    const std::vector<MarkCase> cases = {
        {"at the start", "@g", {{"@g", None}}},
        {"after a blank", "a @g", {{"@g", None}}},
        {"after a letter", "abc@g", {{"@g", InsideWord}}},
        {"after a digit", "7@g", {{"@g", InsideWord}}},
        {"in an address", "user@Fexample.com", {{"@F", InsideWord}}},
        {"after a colour escape", "\x1b[1;31m@g", {{"@g", None}}},
        {"after an escape with no parameters", "\x1b[m@g", {{"@g", None}}},
        {"after a two-byte escape",
         "\x1b"
         "7@g",
         {{"@g", None}}},
        {"after a letter after an escape", "\x1b[0mA@g", {{"@g", InsideWord}}},
        {"two codes side by side", "@c@4", {{"@c", None}, {"@4", None}}},
        {"three side by side", "@c@4@g", {{"@c", None}, {"@4", None}, {"@g", None}}},
        {"after a pair outside the table", "@z@g", {{"@g", InsideWord}}},
        {"the final byte of an escape", "\x1b[5@g", {{"@g", InsideEscape}}},
        {"an at sign taken as a pair's second", "@@g", {}},
        {"after punctuation", "(@g)", {{"@g", None}}},
        {"after a CP437 byte", "\xc4@g", {{"@g", None}}},
        {"after a character-set choice", "\x1b(B@g", {{"@g", None}}},
        {"after a choice with two intermediates", "\x1b$(B@g", {{"@g", None}}},
        {"after a letter after a character-set choice", "\x1b(BA@g", {{"@g", InsideWord}}},
        {"the final byte of an escape with an intermediate", "\x1b(@g", {{"@g", InsideEscape}}},
        {"insert characters after text", "a\x1b[5@g", {{"@g", InsideEscape}}},
        {"an escape begun again among intermediates", "\x1b(\x1b[5@g", {{"@g", InsideEscape}}},
    };
    for (const MarkCase& c : cases) {
        EXPECT_EQ(codes_in(c.text), c.codes) << c.what;
        // Blocks may split a pair or an escape anywhere.
        EXPECT_EQ(codes_in(c.text, 1), c.codes) << c.what << ", byte by byte";
    }
}

}  // namespace
}  // namespace mcidwex
