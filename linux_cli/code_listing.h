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

// Writes one line per code of the file's text, where editors and grep users look for it:
// "NAME:LINE:COLUMN: @g -> %AB", lines counted from 1 by line feeds and columns from 1 in
// bytes, with " (inside a word)" or " (inside an escape sequence)" as the pair scanner marks
// it (" (inside a word, left as it is)" with --skip-in-word, and the same for an escape with
// --skip-in-escape), then the line's text around the code in quotes: a few characters each
// side, each escape sequence and control byte shown as "?" (a carriage return inside a line
// too; the one of a CR LF line end is not shown), the other bytes as code page 437 draws
// them, in UTF-8. Pairs are taken as the conversion takes them; the SAUCE data is not text
// and has no codes.
void list_codes(FileHandle& file, std::string_view name, const CodeTable& table, MarkRules rules,
                StandardOutput& out);

}  // namespace mcidwex
