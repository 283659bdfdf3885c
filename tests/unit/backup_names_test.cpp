/*
 * Checks how a backup is recognised by the end of its name, and how a file and its backups come to
 * share one family key.
 */
#include "linux_cli/backup_names.h"

#include <gtest/gtest.h>

namespace mcidwex {
namespace {

TEST(BackupNames, ABackupEndsInTheSuffixOrInBakInAnyCase) {
    struct Case {
        std::string name;
        std::string suffix;
        std::string ending;  // empty: not a backup
    };
    for (const Case& c : {
             // The ending comes back in the name's own case, and .bak counts even when the suffix
             // is another, as in MENU.bAk with .orig. The dot is part of it, so BAK and menu.xbak
             // are no backups.
             Case{"menu.ans.bak", ".bak", ".bak"},
             Case{"menu.ans.BAK", ".bak", ".BAK"},
             Case{"MENU.BAK", ".bak", ".BAK"},
             Case{"MENU.bAk", ".orig", ".bAk"},
             Case{"menu.ans.ORIG", ".orig", ".ORIG"},
             Case{"menu.ans~", "~", "~"},
             Case{"MENU.B", ".bak", ""},
             Case{"MENU.BA", ".bak", ""},
             Case{"MENU.BAKI", ".bak", ""},
             Case{"MENU.BAK.ANS", ".bak", ""},
             Case{"BAK", ".bak", ""},
             Case{"menu.xbak", ".bak", ""},
             Case{"menu.ans", ".bak", ""},
         }) {
        EXPECT_EQ(backup_ending(c.name, c.suffix), c.ending) << c.name << " " << c.suffix;
    }
}

TEST(BackupNames, AFileAndItsBackupsAreOneFamily) {
    const auto family = [](const char* name) { return family_of(1, 2, name, ".bak"); };
    for (const char* name :
         {"MENU.ANS", "MENU.ANS.bak", "MENU.ANS.BAK", "MENU.ANS.bak.bak", "MENU.BAK", "MENU"}) {
        // Repeated endings and the extension both drop out of the key, so MENU.ANS.bak.bak,
        // MENU.BAK and plain MENU meet.
        EXPECT_EQ(family(name), family("MENU.ANS")) << name;
    }
    EXPECT_NE(family("MENU2.ANS"), family("MENU.ANS"));
    // Case still separates families, though endings match in any case.
    EXPECT_NE(family("menu.ans"), family("MENU.ANS"));
    EXPECT_NE(family_of(1, 3, "MENU.ANS", ".bak"), family("MENU.ANS"));
    EXPECT_EQ(family(".bak"), family(".bak"));
}

}  // namespace
}  // namespace mcidwex
