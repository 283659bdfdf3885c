/*
 * Turns typed file words into backup names and compares them with tables of expected results. The
 * first table always inserts capitals and allows for no name at all; the second picks the case of
 * the inserted letters.
 */
#include "dos_cli/backup_name.h"

#include <gtest/gtest.h>

namespace mcidwex {
namespace {

TEST(BackupName, DerivedFromTheFirstDotOfTheLastPart) {
    struct Case {
        std::string word;
        std::optional<std::string> backup;
    };
    // BAK overwrites at most three characters after the dot and adds none: AN becomes BA, ANSI
    // becomes BAKI. A last part without a dot gains .BAK, while one ending in its only dot has no
    // backup name.
    for (const Case& c : {
             Case{"MENU.ANS", "MENU.BAK"},
             Case{"MENU", "MENU.BAK"},
             Case{"MENU.A", "MENU.B"},
             Case{"MENU.AN", "MENU.BA"},
             Case{"MENU.ANSI", "MENU.BAKI"},
             Case{"C:\\BBS\\MENU.ANS", "C:\\BBS\\MENU.BAK"},
             Case{"C:\\BBS.DIR\\MENU", "C:\\BBS.DIR\\MENU.BAK"},
             Case{"C:\\BBS.DIR\\MENU.ANS", "C:\\BBS.DIR\\MENU.BAK"},
             Case{"..\\MENU.ANS", "..\\MENU.BAK"},
             Case{"GFILES.NEW/MENU.ANS", "GFILES.NEW/MENU.BAK"},
             Case{"SUB.D/MENU", "SUB.D/MENU.BAK"},
             Case{"SUB.D/MENU.", std::nullopt},
             Case{"SUB.D/.B", "SUB.D/.B"},
             Case{"MENU.", std::nullopt},
             Case{"MENU.BAK", "MENU.BAK"},
         }) {
        EXPECT_EQ(derive_backup_name(c.word), c.backup) << c.word;
    }
}

TEST(BackupName, OnDiskTheExtensionFollowsTheTypedCase) {
    struct Case {
        std::string typed;
        std::string backup;
    };
    for (const Case& c : {
             // One capital in the last part is enough for BAK; capitals in the directory don't
             // count.
             Case{"menu.ans", "menu.bak"},
             Case{"MENU.ANS", "MENU.BAK"},
             Case{"Menu.ans", "Menu.BAK"},
             Case{"menu", "menu.bak"},
             Case{"gfiles/menu.a", "gfiles/menu.b"},
             Case{"GFILES/menu.ans", "GFILES/menu.bak"},
             Case{"gfiles/Menu.ans", "gfiles/Menu.BAK"},
         }) {
        EXPECT_EQ(derive_backup_name_on_disk(c.typed), c.backup) << c.typed;
    }
}

}  // namespace
}  // namespace mcidwex
