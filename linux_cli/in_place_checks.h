#pragma once

#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "base/file_replacement.h"
#include "linux_cli/batch_item.h"
#include "linux_cli/file_outcome.h"
#include "linux_cli/options.h"

namespace mcidwex {

// What -i checks of a file it is to replace, and its words for what the checks find, shared
// with --check: -i makes the checks on the way to replacing the file, --check makes the very
// same ones without changing anything (FileReplacement::foresee) and says what -i would meet.

// The backup's name in the file's directory; one longer than a name may be fails (64).
std::string in_place_backup_name(const std::string& entry_name, const LinuxOptions& options);

// The replacement's rules the options give.
ReplacementRules in_place_rules(const LinuxOptions& options);

// A failure of the file `shown` in -i's words: a backup that exists names its way out.
FileOutcome in_place_failure(const FatalError& error, const std::string& shown,
                             const LinuxOptions& options);

// The warning beside a file -i converted (`done`), or that --check finds -i would: a backup
// name that was another name of the file itself, cleared, and the new files left beside it
// named; an owner or group that could not be kept. Empty when there is none.
// `shown_directory` is what the file's shown name holds before its name in the directory
// (see shown_directory_of).
std::string in_place_warning(const FileReplacement::Findings& found, const std::string& shown,
                             const std::string& shown_directory, const LinuxOptions& options,
                             bool done);
std::string shown_directory_of(const std::string& shown, const std::string& entry_name);
// The same for an item of a batch, `entry_name` its name in its directory: its shown name is
// built only when there is something to tell (a deep tree's names are long).
std::string in_place_warning(const FileReplacement::Findings& found, const BatchItem& item,
                             const std::string& entry_name, const LinuxOptions& options, bool done);

}  // namespace mcidwex
