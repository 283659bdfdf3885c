#pragma once

#include <sys/types.h>

#include "base/file_handle.h"
#include "core/code_table.h"
#include "core/stream_conversion.h"

namespace mcidwex {

// Whether converting an open backup gives exactly the bytes of an open file, compared while
// it converts: the conversion goes through a pipe to a thread that reads the file beside it
// and stops at the first difference or once the conversion is longer than the file, so
// memory stays a few blocks whatever the size. Sizes that no conversion can join are refused
// before anything is read (every code adds exactly one byte and takes two of the backup).
// Read failures of the backup or of the file are the fatal errors for them.
struct ConversionComparison {
    bool same = false;
    ConversionTotals totals;  // of the whole conversion, when it is the same
};
ConversionComparison compare_conversion(FileHandle& backup, off_t backup_size, int file_fd,
                                        off_t file_size, const CodeTable& table,
                                        ConversionOptions options);

}  // namespace mcidwex
