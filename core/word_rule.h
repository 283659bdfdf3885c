#pragma once

#include <cstdint>

namespace mcidwex {

// Whether a code stands inside a word (an e-mail address such as "user@Fexample.com"): the
// byte before its at sign is an ASCII letter or digit that ends no escape sequence (the "m"
// of ESC[1;31m ends a colour, the "B" of ESC(B a character-set choice: neither is a letter of
// a word) and is not the second byte of a code right before ("@c@4" is two codes side by side).
inline bool inside_word(std::uint8_t before, bool before_ends_escape, bool before_ends_code) {
    const bool letter_or_digit = (before >= 'a' && before <= 'z') ||
                                 (before >= 'A' && before <= 'Z') ||
                                 (before >= '0' && before <= '9');
    return letter_or_digit && !before_ends_escape && !before_ends_code;
}

}  // namespace mcidwex
