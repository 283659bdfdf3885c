#pragma once

#include "console/console.h"
#include "conversion/code_table.h"
#include "conversion/file_handle.h"
#include "conversion/file_name.h"

namespace mcidwex {

// Converts the open input into the open output in large blocks, the progress line on
// row 6 + backup_flag, then cuts the output to what was written and closes the output, then the
// input. However the conversion ends, everything converted before the end is in the output.
void convert_files(FileHandle& input, FileHandle& output, const CodeTable& table, Console& console,
                   int backup_flag);

// Opens the input, then the output, refuses one file under two names, and converts.
void run_conversion(const FileName& input_name, const FileName& output_name, const CodeTable& table,
                    Console& console, int backup_flag);

}  // namespace mcidwex
