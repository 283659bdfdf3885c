#pragma once

#include <sys/stat.h>

#include <optional>

#include "base/directory_entry.h"
#include "base/file_handle.h"
#include "core/code_table.h"
#include "core/stream_conversion.h"
#include "core/text_reader.h"
#include "linux_cli/batch_item.h"
#include "linux_cli/file_outcome.h"
#include "linux_cli/large_file_gate.h"
#include "linux_cli/options.h"

namespace mcidwex {

// The first look at an item of a batch, for -i and --check: it settles the item's outcome, or
// hands on the file, open, with its status and one read of it counted as it would convert.
// Promises: nothing changed. Settled: no file to open, a symbolic link as the name's last part
// (never followed), a directory or special file, a backup, a binary file (reading stops at its
// first NUL), a failure to look or read, nothing to change, one name of several of a file in a
// directory that neither its owner nor root owns. A file standard error is redirected onto
// fails (55), standard error becoming /dev/null. A --check look ends at once when the run is
// asked to end (Terminated).
// Needs: a name given resolves as path_resolution.h tells; a walk's entry is opened in the
// very directory the walk read.

enum class SurveyFor { InPlace, Check };

struct Survey {
    // The outcome, where the look settled it.
    std::optional<FileOutcome> settled;
    // The file's directory, opened once, and its name there: a replacement made in it deals
    // with what the survey saw, also when the directory is swapped for a link meanwhile.
    DirectoryEntry entry;
    FileHandle file;        // the regular file, open for reading (where the survey left it)
    struct stat status {};  // the opened file's
    ConversionTotals totals;
    // What the survey read, for the conversion that follows (a small file is read once).
    KeptInput kept;
    // A large file counts as being worked on while its survey lives (see LargeFileGate).
    LargeFileGate::Pass admitted;
};

Survey survey_item(const BatchItem& item, const LinuxOptions& options, SurveyFor purpose,
                   const CodeTable& table);

}  // namespace mcidwex
