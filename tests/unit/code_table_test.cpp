/*
 * Checks the loaded code table against the reference table and its lookups against each other.
 * Rows are numbered from 1 and map a two-byte code starting with @ to a three-byte code starting
 * with %. The linear lookup is tested first, then serves as the measure for the two forms indexed
 * directly by the second byte.
 */
#include "core/code_table.h"

#include <gtest/gtest.h>

#include "tests/support/reference_conversion.h"

namespace mcidwex {
namespace {

CodeTable loaded() {
    CodeTable table;
    table.load();
    return table;
}

TEST(CodeTable, RowsHoldTheListedCodesInOrder) {
    const CodeTable table = loaded();
    for (int row = 1; row <= CodeTable::kRows; ++row) {
        // Reference entries start four characters apart and use three: row 2 begins at offset 4.
        // The first character follows @ in the old code, the other two follow % in the new one.
        const std::string_view entry = testing::kReferenceTable.substr((row - 1) * 4, 3);
        EXPECT_EQ(table.old_code(row), "@" + std::string(1, entry[0])) << row;
        EXPECT_EQ(table.new_code(row), "%" + std::string(entry.substr(1))) << row;
    }
}

TEST(CodeTable, LookupGivesTheFirstRowHoldingThePair) {
    const CodeTable table = loaded();
    struct Case {
        char second;
        int row;
        std::string_view code;
    };
    for (const Case& c :
         {Case{'g', 1, "%AB"}, Case{'H', 52, "%ZP"}, Case{'f', 37, "%PC"}, Case{'F', 2, "%AD"},
          Case{'o', 34, "%MR"}, Case{'O', 35, "%ND"}, Case{'Z', 20, "%F#"}, Case{'X', 31, "%M#"}}) {
        const auto row = table.lookup('@', static_cast<std::uint8_t>(c.second));
        ASSERT_TRUE(row.has_value()) << c.second;
        EXPECT_EQ(*row, c.row) << c.second;
        EXPECT_EQ(table.new_code(*row), c.code) << c.second;
        EXPECT_EQ(table.replacement_after_at(static_cast<std::uint8_t>(c.second)), c.code);
    }
}

TEST(CodeTable, PairsOutsideTheTableAreInNoRow) {
    const CodeTable table = loaded();
    for (char second : std::string_view("pU06@ \r\n%")) {
        EXPECT_FALSE(table.lookup('@', static_cast<std::uint8_t>(second))) << second;
        EXPECT_TRUE(table.replacement_after_at(static_cast<std::uint8_t>(second)).empty());
    }
    // The second byte alone is not enough: g is in row 1, but only after @.
    EXPECT_FALSE(table.lookup('%', 'g'));
}

TEST(CodeTable, DirectIndexAgreesWithTheLinearLookupForEveryByte) {
    const CodeTable table = loaded();
    for (int b = 0; b < 256; ++b) {
        const auto row = table.lookup('@', static_cast<std::uint8_t>(b));
        const std::string_view direct = table.replacement_after_at(static_cast<std::uint8_t>(b));
        // A byte in no row must give an empty view, not the pair itself.
        EXPECT_EQ(direct, row ? table.new_code(*row) : std::string_view{}) << b;
        // What the byte loop stores for the pair: the new code, or the pair as it is.
        const CodeTable::PairBytes& stored = table.pair_table()[static_cast<std::size_t>(b)];
        // Braces make a string of the two characters; parentheses would read @ as a count.
        const std::string pair =
            row ? std::string(table.new_code(*row)) : std::string{'@', static_cast<char>(b)};
        // The length is passed because the bytes may include a zero, as for b = 0. It is 3 for a
        // replaced pair and 2 for one kept.
        EXPECT_EQ(std::string(stored.bytes, stored.length), pair) << b;
    }
}

}  // namespace
}  // namespace mcidwex
