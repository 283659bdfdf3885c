#pragma once

#include <string_view>

namespace mcidwex {

// The plain help text for both command lines (--help, -h) and the version line (--version),
// written to standard output.
std::string_view help_text();
std::string_view version_text();

}  // namespace mcidwex
