#pragma once

#include <cstdint>
#include <string>

namespace mcidwex {

enum class ColourMode {
    None,        // NO_COLOR: attributes other than blink are left out
    Ansi16,      // the sixteen ANSI colours, matched to the PC colours by meaning
    TrueColour,  // the exact VGA palette as 24-bit colour
};

// From the environment: NO_COLOR set and non-empty wins, then COLORTERM=truecolor or 24bit.
ColourMode colour_mode_from_environment();

// The SGR sequence that selects a PC text attribute (foreground, background, blink), starting
// from a reset so that nothing of an earlier attribute lingers.
std::string sgr_for_attribute(std::uint8_t attribute, ColourMode mode);

}  // namespace mcidwex
