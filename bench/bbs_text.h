/*
 * Generates repeatable pseudo-random text from one xorshift state: the same seed and the same
 * calls give the same bytes. Each round draws a roll and appends either a two-byte pair or some
 * filler until the requested growth is reached. Since the draws share that state, adding or
 * reordering one changes everything generated after it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mcidwex::bench {

// Deterministic BBS-like text with about the given share of at signs (in percent of bytes).
class BbsText {
  public:
    // The | 1 keeps the state from being zero, from which xorshift would yield only zeros. Seeds
    // 42 and 43 therefore give the same text.
    BbsText(double at_sign_percent, std::uint64_t seed)
        : at_percent_(at_sign_percent), state_(seed | 1) {}

    // Appends at least `bytes` bytes.
    void append(std::string& out, std::size_t bytes) {
        const std::size_t target = out.size() + bytes;
        while (out.size() < target) {
            // The roll runs from 0 to 99.9999, so an at_percent_ of 10 picks a pair for draws
            // below 100000 out of a million.
            const double roll = static_cast<double>(next() % 1000000) / 10000.0;
            if (roll < at_percent_) {
                append_pair(out);
            } else {
                append_filler(out);
            }
        }
    }

  private:
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

    void append_pair(std::string& out) {
        static constexpr std::string_view kInTable =
            "gF!hcd7421lamj8PNJnZY3C&5kKMDGXWioO9fE#RB~IeLSbTVQAH";
        static constexpr std::string_view kOutside = "@ pU06\r";
        out += '@';
        const std::uint64_t r = next();
        // One draw serves both choices: its last digit sends one pair in ten to kOutside, and the
        // remaining digits pick the character. For r = 70, 7 % 7 = 0 gives '@', so the pair is
        // "@@".
        out += (r % 10 == 0) ? kOutside[(r / 10) % kOutside.size()]
                             : kInTable[(r / 10) % kInTable.size()];
    }

    // One byte, or a short run, of what a screen holds between codes.
    void append_filler(std::string& out) {
        static constexpr std::string_view kEscapes[] = {"\x1b[0;1;34m", "\x1b[36m", "\x1b[0m",
                                                        "\x1b[2J", "\x1b[10;5H"};
        static constexpr std::string_view kBox = "\xc4\xb3\xda\xbf\xc0\xd9\xcd\xba\xdb\xb0";
        static constexpr std::string_view kWords = "the files menu door sysop node message ";
        // Out of 100, 2 values give an escape, 2 a line end, 6 a kBox byte, 1 an arbitrary byte
        // and 89 a kWords character.
        const std::uint64_t r = next() % 100;
        if (r < 2) {
            out += kEscapes[next() % std::size(kEscapes)];
        } else if (r < 4) {
            out += "\r\n";
        } else if (r < 10) {
            out += kBox[next() % kBox.size()];
        } else if (r < 11) {
            const auto stray = static_cast<char>(next() % 256);
            // Swapping out a stray '@' keeps filler from adding at signs of its own.
            out += stray == '@' ? 'x' : stray;
        } else {
            out += kWords[next() % kWords.size()];
        }
    }

    double at_percent_;
    std::uint64_t state_;
};

}  // namespace mcidwex::bench
