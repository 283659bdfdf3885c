#pragma once

#include <string>

namespace mcidwex {

// The console's text for a single-precision number: a sign place (blank or "-"), at most seven
// significant digits in plain or exponent notation, and one trailing blank.
std::string number_text(float value);

}  // namespace mcidwex
