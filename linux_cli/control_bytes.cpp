#include "linux_cli/control_bytes.h"

#include <cstdint>

namespace mcidwex {
namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at the start of `text` (no overlong form, no
// surrogate, nothing above U+10FFFF) and its code point; 0 when none starts there.
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code_point) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        code_point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        code_point = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!is_continuation(byte)) return 0;
        code_point = (code_point << 6) | (byte & 0x3Fu);
    }
    if (code_point < minimum || code_point > 0x10FFFF) return 0;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return 0;
    return length;
}

}  // namespace

std::string with_control_bytes_replaced(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        std::uint32_t code_point = 0;
        const std::size_t length = byte < 0x80 ? 1 : utf8_sequence(text, code_point);
        if (length == 0) {
            // Not UTF-8: a byte that a Latin-1 terminal takes as a C1 control.
            shown.push_back(byte <= 0x9F ? '?' : text[0]);
            text.remove_prefix(1);
        } else if (length == 1) {
            shown.push_back(byte < 0x20 || byte == 0x7F ? '?' : text[0]);
            text.remove_prefix(1);
        } else {
            if (code_point <= 0x9F) {
                shown.push_back('?');
            } else {
                shown.append(text.substr(0, length));
            }
            text.remove_prefix(length);
        }
    }
    return shown;
}

}  // namespace mcidwex
