#pragma once

#include <string>

namespace mcidwex {

// Renames `from` to `to` in one directory, never over an existing entry: with an entry of
// that name it fails with EEXIST and leaves both as they were. Where the file system lacks
// the kernel's no-replace rename, the name is looked at right before a plain rename (a window
// that only such file systems have). False with errno on failure.
bool rename_no_replace(int directory, const std::string& from, const std::string& to);

}  // namespace mcidwex
