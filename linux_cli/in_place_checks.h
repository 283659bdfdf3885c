#pragma once

#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "base/file_replacement.h"
#include "linux_cli/file_outcome.h"
#include "linux_cli/file_survey.h"
#include "linux_cli/options.h"

namespace mcidwex {

// What -i checks of a file it is to replace, and its words for what the checks find, shared
// with --check: -i makes the checks on the way to replacing the file, --check makes the very
// same ones without changing anything (FileReplacement::foresee) and says what -i would meet.

// The backup's name in the file's directory; one longer than a name may be fails (64).
std::string in_place_backup_name(const Survey& survey, const LinuxOptions& options);

// The replacement's rules the options give.
ReplacementRules in_place_rules(const LinuxOptions& options);

// A failure of the file `shown` in -i's words: a backup that exists names its way out.
FileOutcome in_place_failure(const FatalError& error, const std::string& shown,
                             const LinuxOptions& options);

// What is said of a backup name that was another name of the file itself (`done`: -i removed
// it; else --check says it is to be), naming the new files a killed run may have left beside
// it (`left`, names in the directory that `shown_directory` shows). The shown directory of a
// file is what its shown name holds before the name in the directory.
std::string another_name_text(const std::string& shown, const LinuxOptions& options,
                              const std::string& shown_directory,
                              const std::vector<std::string>& left, bool done);
std::string shown_directory_of(const std::string& shown, const std::string& entry_name);

}  // namespace mcidwex
