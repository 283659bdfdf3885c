#pragma once

#include "core/code_table.h"
#include "dos_cli/file_name.h"
#include "screen/console.h"

namespace mcidwex {

// Two-file mode: opens the input, then the output, refuses one file under two names (or
// standard output onto either), cuts an existing output right after these checks and converts
// into it. A conversion that fails part way leaves the converted prefix and nothing older.
void convert_two_files(const FileName& input_name, const FileName& output_name,
                       const CodeTable& table, Console& console);

}  // namespace mcidwex
