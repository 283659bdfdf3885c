// --restore: a backup is put back only when it is this program's backup of the file, in one
// step, with the backup's own owner and mode; anything else is left alone with the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>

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
                             " codes), 0 unchanged, 0 skipped, 3 left alone, 0 failed\n");

    const CapturedRun run = run_captured({"--restore", "-r", "board"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.err, refusals + "5 files: 2 restored (" +
                           std::to_string(codes_in(kOne) + codes_in(kTwo)) +
                           " codes), 0 unchanged, 0 skipped, 3 left alone, 0 failed\n");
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
              "2 files: 0 restored (0 codes), 1 unchanged, 0 skipped, 0 left alone, 1 failed\n");
    EXPECT_EQ(dir.read("plain.ans"), kOne);
}

// Root restoring in a sticky directory that others write: a backup forged by another user
// (its conversion is the victim's file), or a file forged beside the victim's backup, would
// hand the victim's name to the forger. A backup is put back only when it has the file's
// owner; a pair of one owner is root's to restore, as it was root's to convert, also in a
// sticky directory of another user.
TEST(LinuxRestore, ABackupOfAnotherOwnerIsLeftAloneAndAPairOfOneOwnerIsRestored) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
    constexpr int kVictim = 65533;
    constexpr int kAttacker = kNobody;
    TempDir dir;
    const auto owned = [&](const std::string& name, const std::string& bytes, int owner) {
        dir.write(name, bytes);
        ASSERT_EQ(::chown((dir / name).c_str(), owner, owner), 0);
    };
    ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    owned("shared/notes.ans", converted(kOne), kVictim);
    owned("shared/notes.ans.bak", kOne, kAttacker);
    owned("shared/diary.ans.bak", kTwo, kVictim);
    owned("shared/diary.ans", converted(kTwo), kAttacker);
    ASSERT_EQ(::mkdir((dir / "theirs").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "theirs").c_str(), 01777), 0);
    ASSERT_EQ(::chown((dir / "theirs").c_str(), kAttacker, kAttacker), 0);
    owned("theirs/menu.ans", converted(kThree), kVictim);
    owned("theirs/menu.ans.bak", kThree, kVictim);
    const EntryStatus menu_backup = entry_status(dir / "theirs/menu.ans.bak");
    const auto before = without_access_times(full_snapshot(dir));

    const CapturedRun run =
        run_captured({"--restore", "-r", "shared", "theirs"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.err,
              "mcidwex: shared/diary.ans: its backup shared/diary.ans.bak has another owner than "
              "the file, left alone\n"
              "mcidwex: shared/notes.ans: its backup shared/notes.ans.bak has another owner than "
              "the file, left alone\n"
              "3 files: 1 restored (" +
                  std::to_string(codes_in(kThree)) +
                  " codes), 0 unchanged, 0 skipped, 2 left alone, 0 failed\n");
    const auto after = without_access_times(full_snapshot(dir));
    for (const auto& [name, status] : before) {
        if (name.starts_with("shared")) {
            EXPECT_EQ(after.at(name), status) << name;
        }
    }
    // The victim's backup itself, under the file's name (the rename changes its status time).
    EXPECT_FALSE(dir.exists("theirs/menu.ans.bak"));
    EntryStatus restored = entry_status(dir / "theirs/menu.ans");
    restored.changed_ns = menu_backup.changed_ns;
    restored.accessed_ns = menu_backup.accessed_ns;
    EXPECT_EQ(restored, menu_backup);
}

// The sysop's own run undone by the sysop: root converts a user's file in the board's sticky
// upload area, owned by the board's user, and puts the original back.
TEST(LinuxRestore, RootUndoesItsOwnRunInAnotherUsersStickyDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
    constexpr int kBoard = kNobody;
    constexpr int kUploader = 65533;
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "st").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "st").c_str(), 01777), 0);
    ASSERT_EQ(::chown((dir / "st").c_str(), kBoard, kBoard), 0);
    dir.write("st/x.ans", kOne);
    ASSERT_EQ(::chown((dir / "st/x.ans").c_str(), kUploader, kUploader), 0);
    const EntryStatus original = entry_status(dir / "st/x.ans");

    const CapturedRun convert = run_captured({"-i", "st/x.ans"}, {.cwd = dir.path()});
    ASSERT_EQ(convert.status.code, 0) << convert.err;
    ASSERT_EQ(dir.read("st/x.ans"), converted(kOne));
    const CapturedRun restore = run_captured({"--restore", "st/x.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(restore.status.code, 0) << restore.err;
    EXPECT_EQ(restore.err, "1 file: 1 restored (" + std::to_string(codes_in(kOne)) +
                               " codes), 0 unchanged, 0 skipped, 0 left alone, 0 failed\n");
    // The original itself, under its name again.
    EntryStatus restored = entry_status(dir / "st/x.ans");
    restored.changed_ns = original.changed_ns;
    restored.accessed_ns = original.accessed_ns;
    EXPECT_EQ(restored, original);
    EXPECT_EQ(dir.snapshot(),
              (std::map<std::string, std::string>{{"st", "<dir>"}, {"st/x.ans", kOne}}));
}

// A backup that is also another name of a file could be another user's hard link to a
// victim's file (here its conversion is the victim's menu): put in place, it would give that
// user a name of the victim's file. In a sticky directory only the file's owner restores it;
// root and the directory's owner are refused before anything changes.
TEST(LinuxRestore, AHardLinkedBackupInAStickyDirectoryIsOnlyItsOwnersToRestore) {
    if (!can_drop_privileges()) GTEST_SKIP() << why_privileges_cannot_be_dropped();
    constexpr int kVictim = 65533;
    constexpr int kAttacker = kNobody;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "home").c_str(), 0755), 0);
    ASSERT_EQ(::chown((dir / "home").c_str(), kVictim, kVictim), 0);
    ASSERT_EQ(::mkdir((dir / "theirs").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "theirs").c_str(), 01777), 0);
    ASSERT_EQ(::chown((dir / "theirs").c_str(), kAttacker, kAttacker), 0);
    for (const char* name : {"home/letter.ans", "theirs/menu.ans"}) {
        dir.write(name, std::string(name).starts_with("home") ? kTwo : converted(kTwo));
        ASSERT_EQ(::chown((dir / name).c_str(), kVictim, kVictim), 0);
    }
    ASSERT_EQ(::link((dir / "home/letter.ans").c_str(), (dir / "theirs/menu.ans.bak").c_str()), 0);
    const auto before = without_access_times(full_snapshot(dir));
    const std::string refusal =
        "mcidwex: theirs/menu.ans: its backup theirs/menu.ans.bak has more than one name (a hard "
        "link): in a sticky directory only its owner may restore it\n"
        "1 file: 0 restored (0 codes), 0 unchanged, 0 skipped, 0 left alone, 1 failed\n";
    for (const std::optional<int> user : {std::optional<int>(), std::optional<int>(kAttacker)}) {
        const CapturedRun run =
            run_captured({"--restore", "theirs/menu.ans"}, {.cwd = dir.path(), .uid = user});
        EXPECT_EQ(run.status.code, 75) << run.err;
        EXPECT_EQ(run.err, refusal) << (user ? "the directory's owner" : "root");
        EXPECT_EQ(without_access_times(full_snapshot(dir)), before);
    }
    const CapturedRun own =
        run_captured({"--restore", "theirs/menu.ans"}, {.cwd = dir.path(), .uid = kVictim});
    EXPECT_EQ(own.status.code, 0) << own.err;
    EXPECT_EQ(dir.read("theirs/menu.ans"), kTwo);
    EXPECT_FALSE(dir.exists("theirs/menu.ans.bak"));
    EXPECT_EQ(entry_status(dir / "theirs/menu.ans").inode, before.at("home/letter.ans").inode);
}

// A backup of any size is compared while it is converted, never held whole: under a file size
// limit of 1 MiB (a copy of the conversion in memory is a file too) a 64 MiB backup is still
// compared, refused at its first difference, at sizes no conversion can join, or restored.
TEST(LinuxRestore, ALargeBackupIsComparedWhileItIsConverted) {
    constexpr off_t kLarge = 64 << 20;
    TempDir dir;
    const auto sparse = [&](const std::string& name, off_t size, const std::string& head) {
        dir.write(name, head);
        ASSERT_EQ(::truncate((dir / name).c_str(), size), 0);
    };
    sparse("differs.ans.bak", kLarge, "");
    sparse("differs.ans", kLarge, "X");
    sparse("short.ans.bak", kLarge, "");
    dir.write("short.ans", "a small file");
    std::string codes;
    for (int i = 0; i < 1 << 20; ++i) codes += "@g";
    dir.write("same.ans.bak", codes);
    dir.write("same.ans", converted(codes));
    const CapturedRun run =
        run_captured({"--restore", "differs.ans", "short.ans", "same.ans"},
                     {.cwd = dir.path(), .wrapper = {"prlimit", "--fsize=1048576", "--"}});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.err,
              "mcidwex: differs.ans: is not what its backup differs.ans.bak converts to (changed "
              "since, or another's backup), left alone\n"
              "mcidwex: short.ans: is not what its backup short.ans.bak converts to (changed "
              "since, or another's backup), left alone\n"
              "3 files: 1 restored (1048576 codes), 0 unchanged, 0 skipped, 2 left alone, "
              "0 failed\n");
    EXPECT_EQ(dir.read("same.ans"), codes);
    EXPECT_FALSE(dir.exists("same.ans.bak"));
    EXPECT_TRUE(dir.exists("differs.ans.bak"));
    EXPECT_TRUE(dir.exists("short.ans.bak"));
}

}  // namespace
}  // namespace mcidwex::testing
