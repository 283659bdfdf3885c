#pragma once

#include <string>
#include <string_view>

namespace mcidwex {

// The plain help text for both command lines (--help, -h), its Linux options listed from the
// option table, and the version line (--version), written to standard output.
std::string help_text();
std::string_view version_text();

}  // namespace mcidwex
