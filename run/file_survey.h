#pragma once

#include <string>
#include <string_view>

#include "console/fatal_error.h"
#include "conversion/code_table.h"
#include "conversion/conversion_progress.h"
#include "conversion/file_handle.h"
#include "conversion/stream_conversion.h"
#include "run/file_replacement.h"

namespace mcidwex {

// A first look at one file of a batch, changing nothing: whether it is to be left alone (a
// symbolic link, which is never followed, a directory or another special file, a backup, a
// binary file) and otherwise how it would convert, counted without writing anything. A name
// that cannot be looked at or read is a FatalError.

struct SurveyRules {
    std::string_view backup_suffix;
    bool force = false;  // a binary file or a backup is converted all the same
    // Standard output carries the results: a file it is redirected onto is refused with 55,
    // as reading what is being written would never end.
    bool writes_standard_output = false;
};

struct Survey {
    // The file's directory, opened once, and its name there: a replacement made in it deals
    // with what the survey saw, also when the directory is swapped for a link meanwhile.
    DirectoryEntry entry;
    std::string skip_reason;  // not empty: the file is left alone, and this says why
    FileHandle file;          // the regular file, open for reading (at its end)
    ConversionTotals totals;
};

Survey survey_file(const std::string& path, const SurveyRules& rules, const CodeTable& table,
                   ConversionProgress& progress);

// Where a name leads nowhere: "File not found" when its directory exists, "Path not found"
// when the directory does not, otherwise as an open with this reason fails.
[[noreturn]] void fail_lookup(const std::string& path, int err);

// The error sites of the Linux command line (its messages show no address).
inline constexpr std::uint16_t kDoorSegment = 0x0210;

}  // namespace mcidwex
