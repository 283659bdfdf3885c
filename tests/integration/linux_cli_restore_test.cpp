// --restore: a backup is put back only when it is this program's backup of the file, in one
// step, with the backup's own owner and mode; anything else is left alone with the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex::testing {
namespace {

const std::string kOne = screen_with_codes(1, 2);
const std::string kTwo = screen_with_codes(2, 3);
const std::string kThree = screen_with_codes(3, 1);

// A tree converted by -i, then: a file edited since, a sysop's own old.bak beside a file of
// that name, and a backup that --with-backups converted in its turn (a double backup).
void write_converted_tree(const TempDir& dir) {
    ASSERT_EQ(::mkdir((dir / "board").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "board/menus").c_str(), 0755), 0);
    dir.write("board/menus/one.ans", kOne);
    dir.write("board/two.ASC", kTwo);
    dir.write("board/edited.ans", kThree);
    dir.write("board/double.ans", kOne);
    ASSERT_EQ(::chmod((dir / "board/two.ASC").c_str(), 0640), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir / "board/two.ASC").c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(run_captured({"-i", "-q", "-r", "board"}, {.cwd = dir.path()}).status.code, 0);
    dir.write("board/edited.ans", converted(kThree) + "a line added since");
    dir.write("board/old", "the sysop's own file");
    dir.write("board/old.bak", "the sysop's own older file, with a code @g");
    ASSERT_EQ(
        run_captured({"-i", "-q", "--with-backups", "--replace-backup", "board/double.ans.bak"},
                     {.cwd = dir.path()})
            .status.code,
        0);
}

TEST(LinuxRestore, PutsBackOnlyItsOwnBackupsAndSaysWhyItLeavesTheOthers) {
    TempDir dir;
    write_converted_tree(dir);
    const EntryStatus two_backup = entry_status(dir / "board/two.ASC.bak");
    const auto before = full_snapshot(dir);

    const CapturedRun check =
        run_captured({"--check", "--restore", "-r", "board"}, {.cwd = dir.path()});
    EXPECT_EQ(check.status.code, 1);
    EXPECT_EQ(without_access_times(full_snapshot(dir)), without_access_times(before));
    const std::string refusals =
        "mcidwex: board/double.ans: its backup board/double.ans.bak has no codes to convert "
        "back, left alone\n"
        "mcidwex: board/edited.ans: is not what its backup board/edited.ans.bak converts to "
        "(changed since, or another's backup), left alone\n"
        "mcidwex: board/old: is not what its backup board/old.bak converts to (changed since, "
        "or another's backup), left alone\n";
    EXPECT_EQ(check.err, refusals + "5 files: 2 to restore (" +
                             std::to_string(codes_in(kOne) + codes_in(kTwo)) +
                             " codes), 0 unchanged, 0 skipped, 3 failed\n");

    const CapturedRun run = run_captured({"--restore", "-r", "board"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.err, refusals + "5 files: 2 restored (" +
                           std::to_string(codes_in(kOne) + codes_in(kTwo)) +
                           " codes), 0 unchanged, 0 skipped, 3 failed\n");
    EXPECT_EQ(dir.read("board/menus/one.ans"), kOne);
    EXPECT_FALSE(dir.exists("board/menus/one.ans.bak"));
    // The restored file is the backup itself: its inode, owner, mode and times (the rename
    // changes its status time only).
    EntryStatus restored = entry_status(dir / "board/two.ASC");
    restored.changed_ns = two_backup.changed_ns;
    EXPECT_EQ(restored, two_backup);
    EXPECT_FALSE(dir.exists("board/two.ASC.bak"));
    for (const char* left :
         {"board/edited.ans", "board/edited.ans.bak", "board/old", "board/old.bak",
          "board/double.ans", "board/double.ans.bak", "board/double.ans.bak.bak"}) {
        EXPECT_EQ(entry_status(dir / left), before.at(left)) << left;
    }
}

TEST(LinuxRestore, AFileWithoutABackupIsLeftAsItIsAndANamedDirectoryNeedsR) {
    TempDir dir;
    dir.write("plain.ans", kOne);
    ASSERT_EQ(::mkdir((dir / "board").c_str(), 0755), 0);
    const CapturedRun run =
        run_captured({"--restore", "-v", "plain.ans", "board"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 75);
    EXPECT_EQ(run.err,
              "mcidwex: plain.ans: has no backup\n"
              "mcidwex: board: is a directory (-r restores the files below it)\n"
              "2 files: 0 restored (0 codes), 1 unchanged, 0 skipped, 1 failed\n");
    EXPECT_EQ(dir.read("plain.ans"), kOne);
}

}  // namespace
}  // namespace mcidwex::testing
