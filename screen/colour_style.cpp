/*
 * Turns a PC text attribute byte into the escape sequence that selects it on a terminal. The
 * environment decides the mode, and the mode decides whether colours are left out, mapped to ANSI
 * numbers or spelled out as RGB.
 */
#include "screen/colour_style.h"

#include <array>
#include <cstdlib>
#include <string_view>

namespace mcidwex {
namespace {

// PC colour order is black, blue, green, cyan, red, magenta, brown, grey; ANSI swaps blue/red
// and cyan/yellow.
constexpr std::array<int, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
    int r, g, b;
};
// Indexed by PC colour number. Backgrounds reach only the first eight entries, as their three bits
// end at 7.
constexpr std::array<Rgb, 16> kVgaPalette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// The index is not checked: pc must be 0 to 15, which the callers' masks ensure.
void append_rgb(std::string& out, std::string_view lead, int pc) {
    const Rgb c = kVgaPalette[pc];
    out += lead;
    out += std::to_string(c.r) + ';' + std::to_string(c.g) + ';' + std::to_string(c.b);
}

}  // namespace

ColourMode colour_mode_from_environment() {
    const char* no_color = std::getenv("NO_COLOR");
    if (no_color != nullptr && *no_color != '\0') return ColourMode::None;
    const char* colorterm = std::getenv("COLORTERM");
    if (colorterm != nullptr) {
        const std::string_view value = colorterm;
        if (value == "truecolor" || value == "24bit") return ColourMode::TrueColour;
    }
    return ColourMode::Ansi16;
}

// Bits 0 to 3 are the foreground, 4 to 6 the background, 7 blink. For 0x9E in Ansi16 that is 14, 1
// and blink: 90 + 3 and 40 + 4, so the parameters are 0;5;93;44.
std::string sgr_for_attribute(std::uint8_t attribute, ColourMode mode) {
    const int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x07;
    std::string out = "\x1b[0";
    if ((attribute & 0x80) != 0) out += ";5";
    switch (mode) {
        case ColourMode::None:
            break;
        case ColourMode::Ansi16:
            out += ';' + std::to_string((fg < 8 ? 30 : 90) + kPcToAnsi[fg & 7]);
            out += ';' + std::to_string(40 + kPcToAnsi[bg]);
            break;
        case ColourMode::TrueColour:
            append_rgb(out, ";38;2;", fg);
            append_rgb(out, ";48;2;", bg);
            break;
    }
    out += 'm';
    return out;
}

}  // namespace mcidwex
