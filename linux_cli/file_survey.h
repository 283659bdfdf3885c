#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/fatal_error.h"
#include "base/file_handle.h"
#include "base/file_replacement.h"
#include "core/code_table.h"
#include "core/conversion_progress.h"
#include "core/stream_conversion.h"

namespace mcidwex {

// A first look at one file of a batch, changing nothing: whether it is to be left alone (a
// symbolic link, which is never followed, a directory or another special file, a backup, a
// binary file) and otherwise how it would convert, counted without writing anything. A name
// that cannot be looked at or read is a FatalError.

// Why a file is left alone.
enum class SkipReason { None, SymbolicLink, Directory, NotRegular, Backup, Binary };

// "is a symbolic link, skipped" and the like; a backup's names the suffix, a binary file's
// the offset of its first NUL byte.
std::string skip_text(SkipReason reason, std::string_view backup_suffix, std::uint64_t nul_offset);

struct SurveyRules {
    std::string_view backup_suffix;
    bool binary = false;        // a file with a NUL byte in its text is converted all the same
    bool with_backups = false;  // a file whose name ends in the suffix too
    // Standard output carries the results: a file it is redirected onto is refused with 55,
    // as reading what is being written would never end.
    bool writes_standard_output = false;
};

struct Survey {
    // The file's directory, opened once, and its name there: a replacement made in it deals
    // with what the survey saw, also when the directory is swapped for a link meanwhile.
    DirectoryEntry entry;
    SkipReason skip = SkipReason::None;
    FileHandle file;  // the regular file, open for reading (at its end)
    ConversionTotals totals;
};

Survey survey_file(const std::string& path, const SurveyRules& rules, const CodeTable& table,
                   ConversionProgress& progress, ConversionOptions conversion = {});
// The same for a name in a directory already open (a file a walk found).
Survey survey_entry(DirectoryEntry entry, const SurveyRules& rules, const CodeTable& table,
                    ConversionProgress& progress, ConversionOptions conversion = {});

}  // namespace mcidwex
