#pragma once

#include <string>

namespace mcidwex {

// Where a name leads nowhere: "File not found" when its directory exists, "Path not found"
// when the directory does not, otherwise as an open with this reason fails.
[[noreturn]] void fail_lookup(const std::string& path, int err);

}  // namespace mcidwex
