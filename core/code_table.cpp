/*
 * Builds the lookups of the conversion from one constant list. load fills the rows, then the index
 * by second byte, then the pair table; each step reads what the one before it made, so their order
 * matters. Until load has run, the index finds no row for any byte.
 */
#include "core/code_table.h"

namespace mcidwex {
namespace {

// Old code, new code, in row order.
constexpr std::string_view kCodeList[] = {
    "@g",  "%AB", "@F",  "%AD", "@!",  "%AO", "@h",  "%BD", "@c",  "%BN", "@d",  "%BP", "@7",
    "%CL", "@4",  "%CM", "@2",  "%CN", "@l",  "%CR", "@1",  "%CT", "@a",  "%DA", "@m",  "%DB",
    "@j",  "%DD", "@8",  "%DE", "@P",  "%DK", "@N",  "%DL", "@J",  "%DS", "@n",  "%EX", "@Z",
    "%F#", "@Y",  "%FB", "@3",  "%FK", "@C",  "%FN", "@&",  "%GN", "@5",  "%HM", "@k",  "%KD",
    "@K",  "%LC", "@M",  "%LF", "@D",  "%LN", "@G",  "%LO", "@X",  "%M#", "@W",  "%MB", "@i",
    "%ML", "@o",  "%MR", "@O",  "%ND", "@9",  "%PA", "@f",  "%PC", "@E",  "%PN", "@#",  "%PO",
    "@R",  "%PS", "@B",  "%RN", "@~",  "%SC", "@I",  "%SL", "@e",  "%SN", "@L",  "%TC", "@S",
    "%TD", "@b",  "%TI", "@T",  "%TK", "@V",  "%TL", "@Q",  "%UK", "@A",  "%UN", "@H",  "%ZP",
};
// A string dropped from or added to the list would shift old and new codes against each other;
// this stops the build instead.
static_assert(std::size(kCodeList) == 2 * CodeTable::kRows);

}  // namespace

void CodeTable::load() {
    row_after_at_.fill(0);
    for (int row = 1; row <= kRows; ++row) {
        // Row 1 takes strings 0 and 1, "@g" and "%AB"; row 52 takes 102 and 103.
        old_codes_[row - 1] = kCodeList[2 * (row - 1)];
        new_codes_[row - 1] = kCodeList[2 * (row - 1) + 1];
    }
    // Last row first, so that the first row holding a pair is the one that stays.
    for (int row = kRows; row >= 1; --row) {
        const auto second = static_cast<std::uint8_t>(old_codes_[row - 1][1]);
        row_after_at_[second] = static_cast<std::uint8_t>(row);
    }
    for (int b = 0; b < 256; ++b) {
        const auto second = static_cast<std::uint8_t>(b);
        const std::string_view code = replacement_after_at(second);
        // 'g' gives "%AB" with length 3; 'z' is in no row and gives "@z" with length 2.
        pair_table_[b] = code.empty() ? PairBytes{{'@', static_cast<char>(second), 0, 0}, 2}
                                      : PairBytes{{code[0], code[1], code[2], 0}, 3};
    }
}

std::optional<int> CodeTable::lookup(std::uint8_t first, std::uint8_t second) const {
    for (int row = 1; row <= kRows; ++row) {
        const std::string_view old = old_codes_[row - 1];
        // Both bytes are compared, so a first byte other than the at sign finds no row.
        if (static_cast<std::uint8_t>(old[0]) == first &&
            static_cast<std::uint8_t>(old[1]) == second) {
            return row;
        }
    }
    return std::nullopt;
}

}  // namespace mcidwex
