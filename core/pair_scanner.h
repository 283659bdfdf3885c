#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/code_table.h"

namespace mcidwex {

// The at-sign pairs of a text, found byte by byte as the conversion takes them (an at sign
// and the byte after it, whatever that is), each with its mark: inside a word (see
// word_rule.h), or inside an escape sequence when the at sign is itself the final byte of one
// (ESC[5@ inserts blanks; its at sign and the byte after still make a pair, which the
// conversion rewrites unless asked to keep such codes). Escape sequences are followed on
// every byte: ESC [ parameters and intermediates up to a final byte (0x40 to 0x7E), ESC and
// intermediates (0x20 to 0x2F) up to a final byte (0x30 to 0x7E: ESC ( B chooses a character
// set), or ESC and one final byte. Blocks may split a pair or an escape anywhere.

enum class PairMark { None, InsideWord, InsideEscape };

struct Pair {
    std::uint8_t second;
    bool is_code;  // the table holds it
    PairMark mark;
};

class PairScanner {
  public:
    explicit PairScanner(const CodeTable& table) : table_(table) {}

    // Takes the next byte: the pair it completes as its second byte, if it does.
    std::optional<Pair> step(std::uint8_t byte);
    // Whether the last byte taken belongs to an escape sequence.
    bool in_escape() const { return in_escape_; }
    // Whether an at sign waits for its second byte (the text ended on a lone at sign).
    bool at_pending() const { return at_pending_; }

  private:
    enum class Escape : std::uint8_t { Text, AfterEscape, Intermediates, ControlSequence };

    // Follows the escape sequences; whether this byte ends one.
    bool follow_escape(std::uint8_t byte);

    const CodeTable& table_;
    Escape escape_ = Escape::Text;
    bool in_escape_ = false;
    bool at_pending_ = false;
    PairMark pending_mark_ = PairMark::None;
    std::uint8_t before_ = '\n';
    bool before_ends_escape_ = false;
    bool before_ends_code_ = false;
};

// Calls found(index, pair) for each pair a block completes, `index` being where its second
// byte is in the block.
template <typename Found>
void for_each_pair(PairScanner& scanner, std::string_view block, Found&& found) {
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (const auto pair = scanner.step(static_cast<std::uint8_t>(block[i]))) found(i, *pair);
    }
}

}  // namespace mcidwex
