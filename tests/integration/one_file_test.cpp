// One-file mode: the file converted in place, its old content kept as the backup.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/integration/refusal_checks.h"
#include "tests/integration/transcripts.h"
#include "tests/support/captured_run.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

// Checks one-word runs, where the program rewrites the named file and leaves the old bytes under a
// backup name derived from the typed word. A test fills a fresh TempDir, starts the program there
// with run_captured, then compares file contents and the number of directory entries, so a
// leftover temporary file fails it too. The refusal cases go through expect_refused, which takes a
// snapshot before and after the run. The sample mixes escape bytes, high bytes and '@' pairs, and
// ends in an '@' with nothing after it.
const std::string kOriginal = "\x1b[1;34m@1 Welcome @B\r\n\xda\xc4\xbf @@ @F@";

TEST(OneFileRun, ConvertsInPlaceAndKeepsTheOriginalAsBackup) {
    TempDir dir;
    dir.write("MENU.ANS", kOriginal);
    const CapturedRun run = run_captured({"MENU.ANS"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(dir.read("MENU.ANS"), reference_convert(kOriginal).out);
    EXPECT_EQ(dir.read("MENU.BAK"), kOriginal);
    EXPECT_EQ(dir.snapshot().size(), 2u);
    EXPECT_EQ(run.out.substr(0, kBanner.size()), kBanner);
    // Only this much of the transcript is compared, so count lines after the second one may follow
    // without failing the test.
    const std::string report =
        "   Converting: MENU.ANS from 7-17 (or earlier) to 12-25 format,\r\n"
        "Backing up to: MENU.BAK\r\n"
        "    Output to: MENU.ANS\r\n"
        "MCI Codes Converted: 1 \r\n"
        "MCI Codes Converted: 2 \r\n";
    EXPECT_EQ(run.out.substr(kBanner.size(), report.size()), report);
}

// The old backup is found although its case differs from the new name. The new one takes the typed
// spelling, so MENU.BAK must be gone rather than left beside menu.bak, and the directory still
// holds two entries.
TEST(OneFileRun, AnOlderBackupIsReplaced) {
    TempDir dir;
    dir.write("menu.ans", "@g");
    dir.write("MENU.BAK", "stale backup");
    const CapturedRun run = run_captured({"menu.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(dir.read("menu.bak"), "@g");
    EXPECT_EQ(dir.read("menu.ans"), "%AB");
    EXPECT_FALSE(dir.exists("MENU.BAK"));
    EXPECT_EQ(dir.snapshot().size(), 2u);
}

TEST(OneFileRun, TypedSpellingDecidesTheNamesOnDisk) {
    struct Case {
        std::string on_disk;
        std::string typed;
        std::string backup;
    };
    // An all-lower-case file name gets "bak" and one with a capital gets "BAK", so Menu.Ans gives
    // Menu.BAK. In the last case the word typed is menu.ans while the disk has Menu.Ans: the
    // converted file keeps its disk name, but the backup follows the typed word and becomes
    // menu.bak.
    for (const Case& c :
         {Case{"menu.ans", "menu.ans", "menu.bak"}, Case{"MENU.ANS", "MENU.ANS", "MENU.BAK"},
          Case{"Menu.Ans", "Menu.Ans", "Menu.BAK"}, Case{"menu", "menu", "menu.bak"},
          Case{"Menu.Ans", "menu.ans", "menu.bak"}}) {
        TempDir dir;
        dir.write(c.on_disk, "@g");
        const CapturedRun run = run_captured({c.typed}, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, 0) << c.typed;
        EXPECT_EQ(dir.read(c.on_disk), "%AB") << c.typed;
        EXPECT_EQ(dir.read(c.backup), "@g") << c.typed;
        EXPECT_EQ(dir.snapshot().size(), 2u) << c.typed;
    }
}

TEST(OneFileRun, KeepsThePermissionBits) {
    TempDir dir;
    dir.write("secret.ans", "@g");
    ASSERT_EQ(::chmod((dir / "secret.ans").c_str(), 0600), 0);
    ::umask(0);
    // The program inherits the zero umask, so a replacement file created with wider bits than 0600
    // would show them. Under a strict umask the test could pass without the mode being carried
    // over.
    const CapturedRun run = run_captured({"secret.ans"}, {.cwd = dir.path()});
    ::umask(022);
    EXPECT_EQ(run.status.code, 0);
    struct stat st;
    ASSERT_EQ(::stat((dir / "secret.ans").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(OneFileRun, ShellSyntaxInANameIsJustAName) {
    // Words are split at spaces, so the commands use ${IFS} where a shell wants a blank.
    for (const std::string name :
         {"$(touch${IFS}PWNED)", "`touch${IFS}PWNED`", "a&touch${IFS}PWNED", "it's", "$HOME"}) {
        // The run's working directory is this new one, so a touch started by a shell would leave
        // PWNED here, where both the entry count and the exists check see it. An expanded $HOME or
        // an unbalanced quote would instead make the run miss the file.
        TempDir dir;
        dir.write(name, "@g");
        const CapturedRun run = run_captured({name}, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, 0) << name;
        EXPECT_EQ(dir.read(name), "%AB") << name;
        EXPECT_EQ(dir.snapshot().size(), 2u) << name;  // the file and its backup, nothing else
        EXPECT_FALSE(dir.exists("PWNED"));
    }
}

struct OneFileRefusal {
    // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
    // characters that GoogleTest accepts there.
    std::string name;
    std::string word;
    std::string error_text;
    int status;
};

class OneFileRefusals : public ::testing::TestWithParam<OneFileRefusal> {};

// The same directory serves every case. MENU.B and MENU.BAK are files whose backup name would be
// their own, DIR.ANS is a directory with a file's name, and BLOCK.ANS has its backup name taken by
// a directory. The file inside BLOCK.BAK makes a change to that directory's contents visible.
TEST_P(OneFileRefusals, LeaveTheDirectoryByteForByteAsItWas) {
    const OneFileRefusal& c = GetParam();
    TempDir dir;
    dir.write("MENU.ANS", "@g menu");
    dir.write("MENU.B", "@g b");
    dir.write("MENU.BAK", "old backup");
    ASSERT_EQ(::mkdir((dir / "DIR.ANS").c_str(), 0755), 0);
    dir.write("BLOCK.ANS", "@g block");
    ASSERT_EQ(::mkdir((dir / "BLOCK.BAK").c_str(), 0755), 0);
    dir.write("BLOCK.BAK/keep", "inside");
    expect_refused(dir, {c.word}, c.error_text, c.status);
}

// The 126-letter name fits by itself, since "C:\" and the name make 129 characters, but ".BAK"
// brings the path to 133, so the refusal comes from the backup name. MENU.B is refused because a
// one-letter extension is replaced by "B", which gives the same name again.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneFileRefusals,
    ::testing::Values(
        OneFileRefusal{"DotAtTheEnd", "MENU.", "Illegal function call", 5},
        OneFileRefusal{"NoSuchFile", "NOSUCH.ANS", "File not found", 53},
        OneFileRefusal{"BackupIsTheFileB", "MENU.B", "File already exists", 58},
        OneFileRefusal{"BackupIsTheFileBak", "MENU.BAK", "File already exists", 58},
        OneFileRefusal{"BadName", "MEN+U.ANS", "Bad file name", 64},
        OneFileRefusal{"Wildcard", "MENU.*", "Bad file name", 64},
        OneFileRefusal{"BackupNameIsTooLong", std::string(126, 'M'), "Bad file name", 64},
        OneFileRefusal{"Drive", "C:\\MENU.ANS", "Device unavailable", 68},
        OneFileRefusal{"Directory", "DIR.ANS", "Path/File access error", 75},
        OneFileRefusal{"BackupIsADirectory", "BLOCK.ANS", "Path/File access error", 75}),
    [](const auto& test) { return test.param.name; });

// Here the two names differ but lead to one file, first by a hard link and then by a symbolic
// link, so comparing spellings cannot find the clash. Going ahead would leave no separate copy of
// the old content.
TEST(OneFileRun, ABackupNameThatIsTheFileUnderAnotherNameIsRefused) {
    TempDir dir;
    dir.write("menu.ans", "@g");
    ASSERT_EQ(::link((dir / "menu.ans").c_str(), (dir / "menu.bak").c_str()), 0);
    expect_refused(dir, {"menu.ans"}, "File already exists", 58);
    dir.write("real.ans", "@F");
    ASSERT_EQ(::symlink("real.ans", (dir / "real.bak").c_str()), 0);
    expect_refused(dir, {"real.ans"}, "File already exists", 58);
}

// The dots in the directory names are the point: only a dot in the last part of the path may start
// the extension. Cutting sub.d/MENU at its last dot would give sub.BAK, and changing the extension
// of gfiles.new would lead into gfiles.bak, whose file must stay untouched.
TEST(OneFileRun, TheBackupStaysBesideTheFile) {
    struct Case {
        std::string word;
        std::string file;
        std::string backup;
        std::string shown;
    };
    for (const Case& c : {Case{"gfiles.new/menu.ans", "gfiles.new/menu.ans", "gfiles.new/menu.bak",
                               "GFILES.NEW/MENU.BAK"},
                          Case{"sub.d/MENU", "sub.d/MENU", "sub.d/MENU.BAK", "SUB.D/MENU.BAK"},
                          Case{"sub.d\\menu.a", "sub.d/menu.a", "sub.d/menu.b", "SUB.D\\MENU.B"}}) {
        TempDir dir;
        ASSERT_EQ(::mkdir((dir / "gfiles.new").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir / "gfiles.bak").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir / "sub.d").c_str(), 0755), 0);
        dir.write("gfiles.bak/menu.ans", "another directory's file");
        dir.write(c.file, "@g");
        const CapturedRun run = run_captured({c.word}, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, 0) << c.word;
        EXPECT_EQ(dir.read(c.file), "%AB") << c.word;
        EXPECT_EQ(dir.read(c.backup), "@g") << c.word;
        EXPECT_EQ(dir.read("gfiles.bak/menu.ans"), "another directory's file");
        // The report shows the name in capitals but keeps the separator as typed, so a backslash
        // stays a backslash although the file on disk lies under a slash.
        EXPECT_NE(run.out.find("Backing up to: " + c.shown + "\r\n"), std::string::npos) << run.out;
        // Three directories, the file in gfiles.bak, the converted file and its backup make six.
        EXPECT_EQ(dir.snapshot().size(), 6u) << c.word;
    }
}

TEST(OneFileRun, DotAtTheEndStopsBeforeAnyReportLine) {
    TempDir dir;
    const CapturedRun run = run_captured({"MENU."}, {.cwd = dir.path()});
    // The 23 characters are the line break, 2, and the error text, 21. The directory is empty, so
    // the name is refused for its final dot and not because the file is missing.
    EXPECT_EQ(run.out.substr(0, kBanner.size() + 23), kBanner + "\r\nIllegal function call");
}

}  // namespace
}  // namespace mcidwex::testing
