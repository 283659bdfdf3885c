#pragma once

#include <string_view>

namespace mcidwex {

// Whether the bytes read so far from a terminal make up one whole key press: a plain byte, a
// UTF-8 character, or the escape sequence of a function or cursor key (CSI and SS3 forms, the
// Linux console's F1 to F5, an Alt-modified key). A key wait reads until this holds, so no
// byte of the key is left behind for the shell.
bool is_whole_key(std::string_view bytes);

}  // namespace mcidwex
