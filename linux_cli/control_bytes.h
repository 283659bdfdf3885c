#pragma once

#include <string>
#include <string_view>

namespace mcidwex {

// Text from the file system (a name anyone may have chosen) as a terminal is to get it: each
// control character becomes "?", so that a name cannot drive the terminal (set its title, clear
// the screen): a byte below 0x20, 0x7F, the UTF-8 form of a C1 control (U+0080 to U+009F, one
// "?" for its two bytes) and a byte 0x80 to 0x9F outside a valid UTF-8 sequence (a C1 control
// to a terminal that reads bytes as Latin-1). Every other byte stays. Where the output is not a
// terminal the bytes stay as they are, as grep keeps them.
std::string with_control_bytes_replaced(std::string_view text);

}  // namespace mcidwex
