#pragma once

#include "base/file_handle.h"
#include "core/code_table.h"
#include "core/conversion_progress.h"
#include "core/stream_conversion.h"

namespace mcidwex {

// convert_stream's path for --skip-in-word, apart from the byte loop so that a conversion
// without the option pays nothing for it: every code is converted except those inside a word
// (see pair_scanner.h), which stay as they are; everything else (SAUCE data, NUL search,
// signals, failures) as convert_stream does it.
ConversionTotals convert_stream_keeping_words(FileHandle& input, FileHandle* output,
                                              const CodeTable& table, ConversionProgress& progress,
                                              ConversionOptions options);

}  // namespace mcidwex
