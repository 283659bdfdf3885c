#include "screen/key_press.h"

#include <cstddef>

namespace mcidwex {
namespace {

constexpr char kEscape = '\x1b';
// Longer than any key's sequence: a flood of bytes still ends the key.
constexpr std::size_t kLongestKey = 32;

bool is_continuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

bool is_whole_character(std::string_view bytes) {
    const std::size_t length = utf8_length(static_cast<unsigned char>(bytes[0]));
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        // A broken character ends where it breaks.
        if (!is_continuation(static_cast<unsigned char>(bytes[i]))) return true;
    }
    return bytes.size() >= length;
}

// After "ESC [" or "ESC O": parameter and intermediate bytes, then one final byte.
bool is_whole_sequence(std::string_view rest) {
    for (char c : rest) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x3F) return true;
    }
    return false;
}

}  // namespace

bool is_whole_key(std::string_view bytes) {
    if (bytes.empty()) return false;
    if (bytes.size() >= kLongestKey) return true;
    if (bytes[0] != kEscape) return is_whole_character(bytes);
    if (bytes.size() == 1) return false;
    const std::string_view rest = bytes.substr(2);
    switch (bytes[1]) {
        case '[':
            // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
            if (rest.starts_with('[')) return rest.size() >= 2;
            return is_whole_sequence(rest);
        case 'O':
            return is_whole_sequence(rest);
        default:
            // Alt with a key: ESC before that key's own bytes.
            return is_whole_key(bytes.substr(1));
    }
}

}  // namespace mcidwex
