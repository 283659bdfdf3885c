// The names of the files a batch takes: every name of a file (a hard link) is converted on
// its own, as sed -i converts it, one name reached twice is taken once, a name another user
// put in a directory of theirs is left alone, and with -r a DOS run's backups are backups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex::testing {
namespace {

constexpr int kVictim = 65533;
const std::string kScreen = screen_with_codes(3, 2);

ino_t inode_of(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_ino;
}

void make_directories(const TempDir& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0) << name;
    }
}

TEST(LinuxNames, EveryNameOfAFileIsConvertedOnItsOwnWithItsOwnBackup) {
    TempDir dir;
    make_directories(dir, {"hl", "hl/a", "hl/b"});
    dir.write("hl/a/one.ans", kScreen);
    ASSERT_EQ(::link((dir / "hl/a/one.ans").c_str(), (dir / "hl/b/two.ans").c_str()), 0);
    const std::string codes = std::to_string(codes_in(kScreen));

    const CapturedRun run = run_captured({"-i", "-r", "-v", "hl"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(run.err, "mcidwex: hl/a/one.ans: converted (" + codes +
                           " codes)\n"
                           "mcidwex: hl/b/two.ans: another name of hl/a/one.ans, converted on "
                           "its own\n"
                           "mcidwex: hl/b/two.ans: converted (" +
                           codes + " codes)\n" + "2 files: 2 converted (" +
                           std::to_string(2 * codes_in(kScreen)) +
                           " codes), 0 unchanged, 0 skipped, 0 failed\n");
    for (const char* name : {"hl/a/one.ans", "hl/b/two.ans"}) {
        EXPECT_EQ(dir.read(name), converted(kScreen)) << name;
        EXPECT_EQ(dir.read(std::string(name) + ".bak"), kScreen) << name;
    }
    // The names are no longer one file; both backups are the original.
    EXPECT_NE(inode_of(dir / "hl/a/one.ans"), inode_of(dir / "hl/b/two.ans"));
    EXPECT_EQ(inode_of(dir / "hl/a/one.ans.bak"), inode_of(dir / "hl/b/two.ans.bak"));

    // Running the same command again changes nothing.
    const auto after = dir.snapshot();
    const CapturedRun again = run_captured({"-i", "-r", "hl"}, {.cwd = dir.path()});
    EXPECT_EQ(again.err, "2 files: 0 converted (0 codes), 2 unchanged, 0 skipped, 0 failed\n");
    EXPECT_EQ(dir.snapshot(), after);

    // Each name has its original back, and they are one file again.
    const CapturedRun restore = run_captured({"--restore", "-r", "hl"}, {.cwd = dir.path()});
    EXPECT_EQ(restore.status.code, 0) << restore.err;
    for (const char* name : {"hl/a/one.ans", "hl/b/two.ans"}) {
        EXPECT_EQ(dir.read(name), kScreen) << name;
        EXPECT_FALSE(dir.exists(std::string(name) + ".bak")) << name;
    }
    EXPECT_EQ(inode_of(dir / "hl/a/one.ans"), inode_of(dir / "hl/b/two.ans"));
}

// Names of one file in many directories, with as many jobs: each waits for the one before
// (the file's lock would refuse a second name at the same time), and all convert.
TEST(LinuxNames, NamesOfOneFileAreNeverWorkedOnAtTheSameTime) {
    TempDir dir;
    make_directories(dir, {"hl"});
    std::string large;
    while (large.size() < 3 * 1024 * 1024) large += kScreen;
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
        const std::string sub = "hl/d" + std::to_string(i);
        make_directories(dir, {sub});
        names.push_back(sub + "/menu.ans");
        if (i == 0) {
            dir.write(names.back(), large);
        } else {
            ASSERT_EQ(::link((dir / names.front()).c_str(), (dir / names.back()).c_str()), 0);
        }
    }
    const CapturedRun run = run_captured({"-i", "-q", "-r", "-j", "8", "hl"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string conversion = converted(large);
    for (const std::string& name : names) {
        EXPECT_TRUE(dir.read(name) == conversion) << name;
        EXPECT_TRUE(dir.read(name + ".bak") == large) << name;
    }
}

TEST(LinuxNames, ANameReachedTwiceIsTakenOnce) {
    TempDir dir;
    make_directories(dir, {"board", "board/text"});
    dir.write("board/text/b.ans", kScreen);
    const std::string line = ": " + std::to_string(codes_in(kScreen)) + " codes to convert\n";
    const CapturedRun check = run_captured(
        {"--check", "-r", "board/text/b.ans", "./board/text/b.ans", "board/text", "board"},
        {.cwd = dir.path()});
    EXPECT_EQ(check.out, "board/text/b.ans" + line);
    const CapturedRun run =
        run_captured({"-i", "b.ans", "./b.ans", "../text/b.ans"}, {.cwd = dir / "board/text"});
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(run.err, "1 file: 1 converted (" + std::to_string(codes_in(kScreen)) +
                           " codes), 0 unchanged, 0 skipped, 0 failed\n");
    EXPECT_EQ(dir.read("board/text/b.ans.bak"), kScreen);
}

// Another user (nobody) who can write a victim's file links it into a directory of their
// own, ahead of the victim's name: root's run leaves that name as it is, telling it under -v,
// and converts the victim's own name and a name in root's directory; a name given is told.
TEST(LinuxNames, ANameInADirectoryOfNeitherTheFilesOwnerNorRootIsLeftAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "the file and the directories must be other users'";
    const auto board = [](const TempDir& dir) {
        make_directories(dir, {"hl", "hl/aaa", "hl/shared", "hl/victim"});
        ASSERT_EQ(::chown((dir / "hl/aaa").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown((dir / "hl/victim").c_str(), kVictim, kVictim), 0);
        dir.write("hl/victim/menu.ans", kScreen);
        ASSERT_EQ(::chown((dir / "hl/victim/menu.ans").c_str(), kVictim, kVictim), 0);
        ASSERT_EQ(::chmod((dir / "hl/victim/menu.ans").c_str(), 0666), 0);
        for (const char* name : {"hl/aaa/copy.ans", "hl/shared/third.ans"}) {
            ASSERT_EQ(::link((dir / "hl/victim/menu.ans").c_str(), (dir / name).c_str()), 0);
        }
    };
    const std::string codes = std::to_string(codes_in(kScreen));
    const std::string left =
        "is one of several names of a file, in a directory that neither the file's owner nor "
        "root owns, left as it is\n";
    TempDir dir;
    board(dir);
    const CapturedRun run = run_captured({"-i", "-r", "-v", "hl"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(run.err, "mcidwex: hl/aaa/copy.ans: " + left +
                           "mcidwex: hl/shared/third.ans: another name of hl/aaa/copy.ans, "
                           "converted on its own\n"
                           "mcidwex: hl/shared/third.ans: converted (" +
                           codes +
                           " codes)\n"
                           "mcidwex: hl/victim/menu.ans: another name of hl/aaa/copy.ans, "
                           "converted on its own\n"
                           "mcidwex: hl/victim/menu.ans: converted (" +
                           codes + " codes)\n" + "3 files: 2 converted (" +
                           std::to_string(2 * codes_in(kScreen)) +
                           " codes), 0 unchanged, 1 skipped, 0 failed\n");
    EXPECT_EQ(dir.read("hl/aaa/copy.ans"), kScreen);
    EXPECT_FALSE(dir.exists("hl/aaa/copy.ans.bak"));
    for (const char* name : {"hl/shared/third.ans", "hl/victim/menu.ans"}) {
        EXPECT_EQ(dir.read(name), converted(kScreen)) << name;
        EXPECT_EQ(entry_status(dir / name).uid, static_cast<uid_t>(kVictim)) << name;
    }

    TempDir quiet;
    board(quiet);
    const CapturedRun check = run_captured({"--check", "-r", "hl"}, {.cwd = quiet.path()});
    EXPECT_EQ(check.status.code, 1) << check.err;
    EXPECT_EQ(check.out, "hl/shared/third.ans: " + codes +
                             " codes to convert\nhl/victim/menu.ans: " + codes +
                             " codes to convert\n");
    EXPECT_EQ(check.err, "3 files: 2 to convert (" + std::to_string(2 * codes_in(kScreen)) +
                             " codes), 0 unchanged, 1 skipped, 0 failed\n");
    const CapturedRun named = run_captured({"-i", "hl/aaa/copy.ans"}, {.cwd = quiet.path()});
    EXPECT_EQ(named.status.code, 0) << named.err;
    EXPECT_EQ(named.err, "mcidwex: hl/aaa/copy.ans: " + left +
                             "1 file: 0 converted (0 codes), 0 unchanged, 1 skipped, 0 failed\n");
    EXPECT_EQ(quiet.read("hl/aaa/copy.ans"), kScreen);
}

// Under -r a name ending in the suffix in any case, or whose last extension is BAK in any
// case (the DOS command line's backup, MENU.ANS -> MENU.BAK), is a backup: not taken, named
// under -v; its .B and .BA backups of shorter extensions stay files.
TEST(LinuxNames, UnderRecursiveADosRunsBackupsAreBackupsInAnyCase) {
    struct Name {
        std::string name;
        std::string ending;  // the ending that makes it a backup; empty: a file to convert
    };
    // In the order of their bytes, as the walk reports them.
    const std::vector<Name> names = {
        {"BAK", ""},           {"MENU.ANS", ""},   {"MENU.B", ""},       {"MENU.BA", ""},
        {"MENU.BAK", ".BAK"},  {"MENU.BAKI", ""},  {"menu.bak", ".bak"}, {"x.ans.BAK", ".BAK"},
        {"y.ans.Bak", ".Bak"}, {"z.ans.ORIG", ""}, {"z.bak.ans", ""},
    };
    const auto board = [&](const TempDir& dir) {
        make_directories(dir, {"board"});
        for (const Name& n : names) dir.write("board/" + n.name, kScreen);
    };
    TempDir dir;
    board(dir);
    const CapturedRun run = run_captured({"-i", "-r", "-v", "board"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.err;
    std::string expected;
    std::size_t files = 0;
    for (const Name& n : names) {
        if (n.ending.empty()) {
            ++files;
            expected += "mcidwex: board/" + n.name + ": converted (" +
                        std::to_string(codes_in(kScreen)) + " codes)\n";
        } else {
            expected += "mcidwex: board/" + n.name + ": is a backup (it ends in " + n.ending +
                        "), not taken\n";
        }
    }
    expected += std::to_string(files) + " files: " + std::to_string(files) + " converted (" +
                std::to_string(files * codes_in(kScreen)) +
                " codes), 0 unchanged, 0 skipped, 0 failed\n";
    EXPECT_EQ(run.err, expected);
    for (const Name& n : names) {
        const std::string path = "board/" + n.name;
        EXPECT_EQ(dir.read(path), n.ending.empty() ? converted(kScreen) : kScreen) << path;
        EXPECT_EQ(dir.exists(path + ".bak"), n.ending.empty()) << path;
    }

    // The suffix of the run counts in any case too (z.ans.ORIG), beside the BAK names.
    TempDir other;
    board(other);
    const CapturedRun orig =
        run_captured({"--in-place=.orig", "-q", "-r", "board"}, {.cwd = other.path()});
    EXPECT_EQ(orig.status.code, 0) << orig.err;
    for (const Name& n : names) {
        const bool backup = !n.ending.empty() || n.name == "z.ans.ORIG";
        EXPECT_EQ(other.read("board/" + n.name), backup ? kScreen : converted(kScreen)) << n.name;
    }
    // --with-backups takes them all.
    TempDir every;
    board(every);
    const CapturedRun all =
        run_captured({"-i", "-q", "-r", "--with-backups", "board"}, {.cwd = every.path()});
    EXPECT_EQ(all.status.code, 0) << all.err;
    for (const Name& n : names) {
        EXPECT_EQ(every.read("board/" + n.name), converted(kScreen)) << n.name;
    }
}

}  // namespace
}  // namespace mcidwex::testing
