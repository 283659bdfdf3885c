#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mcidwex {

// How each code-page-437 byte is drawn on a terminal: its glyph in UTF-8, or a plain ASCII
// stand-in when the terminal's locale is not UTF-8. Control bytes get their glyphs too, so no
// byte of a user's text can reach a terminal as a control byte or an escape sequence.
class GlyphTable {
  public:
    static GlyphTable utf8();
    static GlyphTable ascii();
    // UTF-8 when the process's character-type locale (from the environment) is UTF-8.
    static GlyphTable for_locale();

    std::string_view operator[](std::uint8_t byte) const { return glyphs_[byte]; }

  private:
    std::array<std::string, 256> glyphs_;
};

// The Unicode code point of the glyph that code page 437 shows for a byte (0 shows blank).
char32_t cp437_code_point(std::uint8_t byte);

}  // namespace mcidwex
