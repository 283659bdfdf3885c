#pragma once

#include <string>

#include "console/console.h"
#include "conversion/code_table.h"
#include "conversion/file_name.h"

namespace mcidwex {

// One-file mode: the file converted in place, its previous content kept under the backup name.
struct OneFilePlan {
    FileName word;
    FileName backup;
};

// The one-file preparation: ends the run with "Illegal function call" when the name's first
// "." is its last character.
OneFilePlan prepare_one_file(const FileName& word);

// Writes the "Backing up to: " line, then moves the file to its backup name, replacing an older
// backup, with the file system's own rename and delete (no command interpreter: no name can
// ever run a command). Every check comes before anything changes, and the older backup goes
// only together with a rename that succeeds, so a refusal leaves every file as it was.
// Returns where the backup and the file now live on disk.
struct BackupResult {
    std::string backup_path;
    std::string file_path;
    unsigned permissions = 0;
};
BackupResult back_up(const OneFilePlan& plan, Console& console);

// Converts the backup into a new file under the file's own name, with the file's permissions.
void convert_from_backup(const BackupResult& backup, const CodeTable& table, Console& console);

}  // namespace mcidwex
