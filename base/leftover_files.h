#pragma once

#include <string>
#include <vector>

namespace mcidwex {

// The new files that replacements killed in a directory left (named .mcidwex-*, see
// fresh_name.h), sorted by their bytes: of any run, this user's or another's, and none that
// a replacement of this process holds. A directory that cannot be listed has none.
std::vector<std::string> leftover_files(int directory);

}  // namespace mcidwex
