#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mcidwex {

// The old two-byte MCI codes ("@g") and the three-byte codes that replace them ("%AB").
class CodeTable {
  public:
    static constexpr int kRows = 52;

    // Fills the table from its constant list, row 1 first.
    void load();

    // The first row (1..52) whose old code is the pair '@' + second, or none.
    std::optional<int> lookup(std::uint8_t first, std::uint8_t second) const;
    std::string_view new_code(int row) const { return new_codes_[row - 1]; }
    std::string_view old_code(int row) const { return old_codes_[row - 1]; }

    // The new code for an at sign followed by this byte, or an empty view when no row holds the
    // pair: one indexed read on the converter's hot path.
    std::string_view replacement_after_at(std::uint8_t second) const {
        const int row = row_after_at_[second];
        return row == 0 ? std::string_view{} : new_codes_[row - 1];
    }

    // What an at sign and each possible next byte become, as the byte loop stores them: the
    // new code, or the pair itself (four bytes stored at once, the first `length` of them
    // kept). Made with the table, so that a conversion starts without making it again.
    struct PairBytes {
        char bytes[4];
        std::uint8_t length;
    };
    using PairTable = std::array<PairBytes, 256>;
    const PairTable& pair_table() const { return pair_table_; }

  private:
    std::array<std::string_view, kRows> old_codes_{};
    std::array<std::string_view, kRows> new_codes_{};
    // 0, or the first row whose old code is "@" followed by the index byte.
    std::array<std::uint8_t, 256> row_after_at_{};
    PairTable pair_table_{};
};

}  // namespace mcidwex
