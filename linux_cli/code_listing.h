#pragma once

#include <string_view>

#include "base/file_handle.h"
#include "core/code_table.h"
#include "linux_cli/standard_output.h"

namespace mcidwex {

// Writes one line per code of the file's text, where editors and grep users look for it:
// "NAME:LINE:COLUMN: @g -> %AB", lines counted from 1 by line feeds and columns from 1 in
// bytes, with " (inside a word)" when a letter or digit stands right before the at sign (an
// e-mail address, say). Pairs are taken as the conversion takes them; the SAUCE data is not
// text and has no codes.
void list_codes(FileHandle& file, std::string_view name, const CodeTable& table,
                StandardOutput& out);

}  // namespace mcidwex
