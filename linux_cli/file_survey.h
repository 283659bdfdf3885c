#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/fatal_error.h"
#include "base/file_handle.h"
#include "base/file_replacement.h"
#include "core/code_table.h"
#include "core/conversion_progress.h"
#include "core/stream_conversion.h"
#include "core/text_reader.h"
#include "linux_cli/large_file_gate.h"

namespace mcidwex {

// A first look at one file of a batch, changing nothing: whether it is to be left alone (a
// symbolic link as the name's last part, which is never followed, a directory or another
// special file, a backup, a binary file, whose reading stops at its first NUL) and otherwise
// how it would convert, counted without writing anything. The name is resolved as path_resolution.h
// tells. A name that cannot be looked at or read is a FatalError; so is a file that standard error
// is redirected onto (55, and from then on standard error is /dev/null: every message would go into
// the file).

// Why a file is left alone.
enum class SkipReason { None, SymbolicLink, Directory, NotRegular, Backup, Binary, SetIdBinary };

// "is a symbolic link, skipped" and the like; a backup's names the suffix, a binary file's
// the offset of its first NUL byte.
std::string skip_text(SkipReason reason, std::string_view backup_suffix, std::uint64_t nul_offset);

struct SurveyRules {
    std::string_view backup_suffix;
    // A binary file is converted all the same; never one with a set-user-ID or set-group-ID
    // bit (converting it would make another privileged program).
    bool binary = false;
    bool with_backups = false;  // a file whose name ends in the suffix is converted too
    // Standard output carries the results: a file it is redirected onto is refused with 55,
    // as reading what is being written would never end.
    bool writes_standard_output = false;
    // The survey is all there is to do with the file (--check): a request to end the run stops
    // it at once instead of letting the file finish.
    bool only_looks = false;
};

struct Survey {
    // The file's directory, opened once, and its name there: a replacement made in it deals
    // with what the survey saw, also when the directory is swapped for a link meanwhile.
    DirectoryEntry entry;
    SkipReason skip = SkipReason::None;
    FileHandle file;        // the regular file, open for reading (where the survey left it)
    struct stat status {};  // the opened file's
    ConversionTotals totals;
    // What the survey read, for the conversion that follows (a small file is read once).
    KeptInput kept;
    // A large file counts as being worked on while its survey lives (see LargeFileGate).
    LargeFileGate::Pass admitted;
};

Survey survey_file(const std::string& path, const SurveyRules& rules, const CodeTable& table,
                   ConversionProgress& progress, ConversionOptions conversion = {});
// What a walk's listing told of an entry: a regular file, so it is opened without a look by
// its name first (only root can make a device node, and the listing shows one as such; a
// symbolic link or special file put there since is found on the descriptor and skipped).
enum class Listed { No, AsRegularFile };
// The same for a name in a directory already open (a file a walk found).
Survey survey_entry(DirectoryEntry entry, Listed listed, const SurveyRules& rules,
                    const CodeTable& table, ConversionProgress& progress,
                    ConversionOptions conversion = {});

}  // namespace mcidwex
