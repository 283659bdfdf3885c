#pragma once

#include <string_view>

#include "base/file_handle.h"
#include "core/code_table.h"
#include "linux_cli/standard_output.h"

namespace mcidwex {

struct MarkRules {
    bool skip_in_word = false;    // the codes inside a word stay as they are
    bool skip_in_escape = false;  // the codes whose at sign ends an escape sequence too
};

// Writes a line per code of the file's text, as editors and grep users read them:
// "NAME:LINE:COLUMN: @g -> %AB", lines counted from 1 by line feeds, columns from 1 in bytes,
// with the pair scanner's mark (" (inside a word)", " (inside an escape sequence)", and
// ", left as it is" where a skip option keeps it), then a few characters of text each side in
// quotes: escape sequences and control bytes as "?" (a CR LF's carriage return not shown),
// other bytes as code page 437 draws them, in UTF-8.
// Promises: the pairs the conversion takes, and no codes in the SAUCE data.
void list_codes(FileHandle& file, std::string_view name, const CodeTable& table, MarkRules rules,
                StandardOutput& out);

}  // namespace mcidwex
