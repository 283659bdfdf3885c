#pragma once

#include "base/file_handle.h"
#include "core/code_table.h"
#include "core/conversion_progress.h"
#include "core/stream_conversion.h"

namespace mcidwex {

// convert_stream's path for --skip-in-word and --skip-in-escape, apart from the byte loop so
// that a conversion without them pays nothing for them: every code is converted except those
// the options keep, inside a word or inside an escape sequence (see pair_scanner.h), which stay
// as they are; everything else (SAUCE data, NUL search, signals, failures) as convert_stream
// does it.
ConversionTotals convert_stream_keeping_marked(FileHandle& input, FileHandle* output,
                                               const CodeTable& table, ConversionProgress& progress,
                                               ConversionOptions options);

}  // namespace mcidwex
