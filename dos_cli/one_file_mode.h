#pragma once

#include <memory>
#include <string>

#include "base/file_replacement.h"
#include "core/code_table.h"
#include "dos_cli/file_name.h"
#include "screen/console.h"

namespace mcidwex {

// One-file mode: the file converted in place, its previous content kept under the backup name
// beside it.
struct OneFilePlan {
    FileName word;
    FileName backup;
};

// The one-file preparation: ends the run with "Illegal function call" when the first "." of
// the name's last part is its last character.
OneFilePlan prepare_one_file(const FileName& word);

// The file opened, checked and locked, and the new file made beside it.
struct OneFileReplacement {
    std::unique_ptr<FileReplacement> replacement;
    // An older backup spelled in another case (its name in the file's directory), removed
    // once the new backup is in place.
    std::string older_backup_other_spelling;
};

// Writes the "Backing up to: " line, then does every check (the names, the file, the backup
// name) and prepares the replacement; nothing has changed on disk when it returns or fails.
// No command interpreter is involved, so no name can ever run a command.
OneFileReplacement prepare_backup(const OneFilePlan& plan, Console& console);

// Converts the file into its new content, then keeps the original under the backup name,
// replacing an older backup, and puts the converted file in place.
void convert_in_place(OneFileReplacement& run, const CodeTable& table, Console& console);

}  // namespace mcidwex
