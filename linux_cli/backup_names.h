#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace mcidwex {

// Which names a walk takes for backups, and the family of a name (a file and its backups,
// never worked on at the same time): a backup's name ends in the run's suffix in any case
// (".bak", ".BAK"), or its last extension is BAK in any case (the DOS command line's backup
// of MENU.ANS is MENU.BAK; its MENU.B and MENU.BA, of shorter extensions, stay files).

// The ending that makes the name a backup, as the name spells it; empty for any other name.
std::string_view backup_ending(std::string_view name, std::string_view backup_suffix);

// The family of a name in a directory: the directory's identity and the name without the
// suffix's repeats and without its last extension, so that MENU.ANS, MENU.ANS.bak,
// MENU.ANS.BAK and MENU.BAK are one family.
std::string family_of(dev_t directory_device, ino_t directory_inode, std::string_view name,
                      std::string_view backup_suffix);

}  // namespace mcidwex
