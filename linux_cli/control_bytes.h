#pragma once

#include <string>
#include <string_view>

namespace mcidwex {

// Text from the file system (a name anyone may have chosen) as a terminal is to get it: each
// control byte becomes "?", so that a name cannot drive the terminal (set its title, clear the
// screen). Where the output is not a terminal the bytes stay as they are, as grep keeps them.
std::string with_control_bytes_replaced(std::string_view text);

}  // namespace mcidwex
