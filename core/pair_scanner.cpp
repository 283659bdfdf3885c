/*
 * Finds at-sign pairs in a text fed byte by byte. step() first moves the escape state on, because
 * the mark of an at sign depends on whether that byte ends a sequence. All state carries over
 * between calls, so the bytes must come in order, each once.
 */
#include "core/pair_scanner.h"

#include "core/word_rule.h"

namespace mcidwex {
namespace {

constexpr std::uint8_t kEscape = 0x1B;

// The last byte of a control sequence (ESC [ ...).
bool is_control_sequence_final(std::uint8_t byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

// The last byte of any other escape sequence (ESC 7, ESC ( B).
bool is_escape_final(std::uint8_t byte) {
    return byte >= 0x30 && byte <= 0x7E;
}

bool is_intermediate(std::uint8_t byte) {
    return byte >= 0x20 && byte <= 0x2F;
}

}  // namespace

bool PairScanner::follow_escape(std::uint8_t byte) {
    bool ends = false;
    switch (escape_) {
        case Escape::Text:
            if (byte == kEscape) escape_ = Escape::AfterEscape;
            break;
        case Escape::AfterEscape:
        case Escape::Intermediates:
            // A `[` opens a control sequence only right after ESC; after an intermediate it is an
            // ordinary final byte.
            if (byte == '[' && escape_ == Escape::AfterEscape) {
                escape_ = Escape::ControlSequence;
            } else if (is_intermediate(byte)) {
                escape_ = Escape::Intermediates;
            } else if (byte == kEscape) {
                escape_ = Escape::AfterEscape;
            } else {
                ends = is_escape_final(byte);
                escape_ = Escape::Text;
            }
            break;
        case Escape::ControlSequence:
            if (byte >= 0x20 && byte <= 0x3F) break;  // parameters and intermediates
            ends = is_control_sequence_final(byte);
            // A byte outside 0x20 to 0x7E breaks the sequence off without ending it.
            escape_ = byte == kEscape ? Escape::AfterEscape : Escape::Text;
            break;
    }
    // The final byte has already put the state back to Text, so `ends` is needed to count it as
    // inside: the B of ESC ( B.
    in_escape_ = ends || escape_ != Escape::Text;
    return ends;
}

std::optional<Pair> PairScanner::step(std::uint8_t byte) {
    const bool ends_escape = follow_escape(byte);
    std::optional<Pair> found;
    bool ends_code = false;
    if (at_pending_) {
        // A second byte never begins another pair: in `@@@` the first two are a pair and the third
        // waits.
        at_pending_ = false;
        const bool is_code = !table_.replacement_after_at(byte).empty();
        found = Pair{byte, is_code, is_code ? pending_mark_ : PairMark::None};
        ends_code = is_code;
    } else if (byte == '@') {
        at_pending_ = true;
        // Settled now, while `before_` still holds the byte ahead of the at sign.
        pending_mark_ = ends_escape ? PairMark::InsideEscape
                        : inside_word(before_, before_ends_escape_, before_ends_code_)
                            ? PairMark::InsideWord
                            : PairMark::None;
    }
    before_ = byte;
    before_ends_escape_ = ends_escape;
    before_ends_code_ = ends_code;
    return found;
}

}  // namespace mcidwex
