// -i on many files: every original under its own backup name, owners and modes kept, nothing
// touched a second time, and each refusal leaving its file as it was while the others convert.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/directory_swap.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex::testing {
namespace {

// The tests run the program on real files in a temporary directory and compare what it leaves with
// a state recorded before, while expected bytes and counts come from the reference conversion. A
// set of 300 screens is converted twice, and a table of refusals puts one unsuitable name between
// two files that convert. The remaining tests take up options, a directory swapped under the run,
// an unreadable file and the traces of a killed run. A state must be recorded after the test's own
// last change, since time stamps are part of it.
struct Screen {
    std::string name;
    std::string content;
    mode_t mode;
};

// Names that collide when case or extension is ignored, as a DOS board's do: under the old
// one-file mode all five of a group shared one backup name.
std::vector<Screen> board() {
    const mode_t modes[] = {0644, 0600, 0640, 0755, 0664};
    std::vector<Screen> screens;
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        // The last name has no extension, and for odd i it contains a space: "WELCOME0" for 0,
        // "Old Menu 1" for 1.
        const std::string names[] = {"WELCOME" + n + ".ANS", "welcome" + n + ".ASC",
                                     "Welcome" + n + ".mnu", "welcome" + n + ".ans",
                                     i % 2 ? "Old Menu " + n : "WELCOME" + n};
        for (int k = 0; k < 5; ++k) {
            // Numbers the screens from 0 to 299. For i = 1 and k = 3 it is 8, which gives 1 + 8 %
            // 7 = 2 lines and modes[8 % 5], 0755. As i * 5 is a multiple of 5, the mode depends on
            // k alone, so a group has five different modes.
            const int variant = i * 5 + k;
            // Every fifth screen has nothing to convert.
            screens.push_back({names[k],
                               k == 2 ? screen_without_codes(variant)
                                      : screen_with_codes(variant, 1 + variant % 7),
                               modes[variant % 5]});
        }
    }
    return screens;
}

std::vector<std::string> in_place_args(const std::vector<Screen>& screens) {
    std::vector<std::string> args = {"-i"};
    // The names are passed as separate arguments, so the space in "Old Menu 1" needs no quoting.
    for (const Screen& s : screens) args.push_back(s.name);
    return args;
}

TEST(LinuxInPlace, ConvertsABoardKeepingEachOriginalOwnerAndModeAndASecondRunChangesNothing) {
    TempDir dir;
    const std::vector<Screen> screens = board();
    const bool as_root = ::geteuid() == 0;
    std::size_t codes = 0;
    std::size_t changing = 0;
    for (const Screen& s : screens) {
        dir.write(s.name, s.content);
        ASSERT_EQ(::chmod((dir / s.name).c_str(), s.mode), 0);
        // As root, the files belong to another user, as a board's files do.
        if (as_root) {
            // A new file made by root would belong to root, so this is what shows whether the run
            // hands the owner on. Run by an ordinary user, the test can compare only that user's
            // own files.
            ASSERT_EQ(::chown((dir / s.name).c_str(), kNobody, kNobody), 0);
        }
        // Adds up what the summary must say. A screen counts as changing when the conversion makes
        // it longer.
        codes += codes_in(s.content);
        if (codes_in(s.content) > 0) ++changing;
    }
    // The number is written out in the summaries below, so a change to board() has to stop here
    // first.
    ASSERT_EQ(screens.size(), 300u);
    // Taken with access times, unlike in the dry-run tests: files that stay unchanged are compared
    // with these in full.
    const auto before = full_snapshot(dir);

    const CapturedRun first = run_captured(in_place_args(screens), {.cwd = dir.path()});
    EXPECT_EQ(first.status.code, 0) << first.err;
    // Standard output stays empty with -i; the report goes to standard error.
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "300 files: " + std::to_string(changing) + " converted (" +
                             std::to_string(codes) + " codes), " + std::to_string(300 - changing) +
                             " unchanged, 0 skipped, 0 failed\n");

    const auto after = full_snapshot(dir);
    // The snapshot has an entry for the directory itself, so "." belongs to the expected names.
    std::set<std::string> expected_entries = {"."};
    for (const Screen& s : screens) {
        const EntryStatus& was = before.at(s.name);
        expected_entries.insert(s.name);
        if (codes_in(s.content) == 0) {
            // The comparison takes in the inode and the access time too, so the file may not be
            // replaced by an equal one.
            EXPECT_EQ(after.at(s.name), was) << s.name;  // not even its time stamps
            continue;
        }
        // The suffix is added to the whole name: WELCOME0.ANS and welcome0.ASC get
        // WELCOME0.ANS.bak and welcome0.ASC.bak, so no two originals of a group meet.
        expected_entries.insert(s.name + ".bak");
        // Checked first because at() throws for a missing name, which would end the test without
        // saying which backup is absent.
        ASSERT_TRUE(after.count(s.name + ".bak")) << s.name;
        // Inode and time stamps are left out here, since a converted file is a new one put in the
        // place of the old. Contents, modes and owners are what must carry over.
        const EntryStatus& now = after.at(s.name);
        const EntryStatus& backup = after.at(s.name + ".bak");
        EXPECT_EQ(now.content, converted(s.content)) << s.name;
        EXPECT_EQ(backup.content, s.content) << s.name;
        EXPECT_EQ(now.mode, was.mode) << s.name;
        EXPECT_EQ(now.uid, was.uid) << s.name;
        EXPECT_EQ(now.gid, was.gid) << s.name;
        EXPECT_EQ(backup.mode, was.mode) << s.name;
        EXPECT_EQ(backup.uid, was.uid) << s.name;
    }
    std::set<std::string> entries;
    for (const auto& [name, status] : after) entries.insert(name);
    // Comparing the full set of names also catches a temporary file that was left behind.
    EXPECT_EQ(entries, expected_entries);

    // The same names are given again, without the backups. A converted screen must hold nothing
    // more to convert, otherwise this run would change it again and put a converted text in its
    // original's place.
    const CapturedRun second = run_captured(in_place_args(screens), {.cwd = dir.path()});
    EXPECT_EQ(second.status.code, 0);
    EXPECT_EQ(second.err, "300 files: 0 converted (0 codes), 300 unchanged, 0 skipped, 0 failed\n");
    // Compares time stamps and inodes as well, so rewriting a file with equal bytes would fail.
    EXPECT_EQ(full_snapshot(dir), after);
}

// The expected summary counts 3 files, so names has to hold exactly one. failed picks the column
// it is counted in, and status is separate because a skip leaves the run at 0.
struct RefusalCase {
    std::string what;
    std::function<void(const TempDir&)> make;
    std::vector<std::string> names;      // given between two files that convert
    std::vector<std::string> untouched;  // entries that stay exactly as they were
    std::string message;                 // the line on standard error
    bool failed;                         // a failure rather than a skip
    int status;
};

// Three lines in colour 37. It is the content of the two files that must convert around a refused
// one.
const std::string kGood = screen_with_codes(7, 3);

TEST(LinuxInPlace, EachRefusalLeavesItsFileAsItWasAndTheOthersConvert) {
    // The binary's text is given with its length of 8 because it holds a NUL byte: M and Z stand
    // at offsets 0 and 1, so the NUL is at 2, as the message says. Directories give 75 as
    // failures, while a link, a FIFO or a backup is a skip.
    const std::vector<RefusalCase> cases = {
        {"an existing backup",
         [](const TempDir& d) {
             d.write("menu.ans", screen_with_codes(1));
             d.write("menu.ans.bak", "an older backup");
         },
         {"menu.ans"},
         {"menu.ans", "menu.ans.bak"},
         "mcidwex: menu.ans: its backup menu.ans.bak already exists (--replace-backup replaces it)",
         true,
         58},
        {"a binary file",
         [](const TempDir& d) { d.write("prog.exe", std::string("MZ\0\1@g@h", 8)); },
         {"prog.exe"},
         {"prog.exe"},
         "mcidwex: prog.exe: is a binary file (a NUL byte at offset 2), skipped",
         false,
         0},
        {"a symbolic link",
         [](const TempDir& d) {
             // The target is listed as untouched beside the link, so a run that followed the link
             // and converted the file behind it would fail the case.
             d.write("target.ans", screen_with_codes(2));
             ::symlink("target.ans", (d / "link.ans").c_str());
         },
         {"link.ans"},
         {"link.ans", "target.ans"},
         "mcidwex: link.ans: is a symbolic link, skipped",
         false,
         0},
        {"a directory",
         [](const TempDir& d) { ::mkdir((d / "sub.ans").c_str(), 0755); },
         {"sub.ans"},
         {"sub.ans"},
         "mcidwex: sub.ans: is a directory (-r converts the files below it)",
         true,
         75},
        {"a directory named with a trailing separator",
         [](const TempDir& d) { ::mkdir((d / "sub.ans").c_str(), 0755); },
         {"sub.ans/"},
         {"sub.ans"},
         "mcidwex: sub.ans/: is a directory (-r converts the files below it)",
         true,
         75},
        {"a file named with a trailing separator",
         [](const TempDir& d) { d.write("menu.ans", screen_with_codes(3)); },
         {"menu.ans/"},
         {"menu.ans"},
         "mcidwex: menu.ans/: Path not found",
         true,
         76},
        {"a FIFO",
         [](const TempDir& d) { ::mkfifo((d / "pipe.ans").c_str(), 0644); },
         {"pipe.ans"},
         {"pipe.ans"},
         "mcidwex: pipe.ans: is not a regular file, skipped",
         false,
         0},
        {"a backup given as a file",
         [](const TempDir& d) { d.write("old.ans.bak", "@g"); },
         {"old.ans.bak"},
         {"old.ans.bak"},
         "mcidwex: old.ans.bak: ends in .bak (a backup), skipped",
         false,
         0},
        {"a missing file",
         [](const TempDir&) {},
         {"gone.ans"},
         {},
         "mcidwex: gone.ans: File not found",
         true,
         53},
        {"a missing directory",
         [](const TempDir&) {},
         {"no/such.ans"},
         {},
         "mcidwex: no/such.ans: Path not found",
         true,
         76},
    };
    for (const RefusalCase& c : cases) {
        TempDir dir;
        dir.write("first.ans", kGood);
        dir.write("last.ans", kGood);
        c.make(dir);
        // Taken after make, so that the time stamps compared later are those of the finished
        // files.
        const auto before = full_snapshot(dir);
        std::vector<std::string> args = {"-i", "first.ans"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        // The refused name stands in the middle: first.ans shows that earlier work is kept,
        // last.ans that the run goes on.
        args.push_back("last.ans");
        const CapturedRun run = run_captured(args, {.cwd = dir.path()});

        // A single failure sets the status of the run, though two files were converted.
        EXPECT_EQ(run.status.code, c.status) << c.what;
        EXPECT_EQ(run.err, c.message + "\n3 files: 2 converted (" +
                               std::to_string(2 * codes_in(kGood)) + " codes), 0 unchanged, " +
                               (c.failed ? "0 skipped, 1 failed\n" : "1 skipped, 0 failed\n"))
            << c.what;
        const auto after = full_snapshot(dir);
        for (const std::string& name : c.untouched) {
            // Inode, mode and time stamps are compared along with the bytes, so replacing the file
            // by an equal copy does not pass.
            EXPECT_EQ(after.at(name), before.at(name)) << c.what << ": " << name;
        }
        for (const char* name : {"first.ans", "last.ans"}) {
            EXPECT_EQ(dir.read(name), converted(kGood)) << c.what;
            EXPECT_EQ(dir.read(std::string(name) + ".bak"), kGood) << c.what;
        }
        // The two added entries are first.ans.bak and last.ans.bak.
        EXPECT_EQ(after.size(), before.size() + 2) << c.what << ": nothing else is created";
    }
}

TEST(LinuxInPlace, ForceConvertsABinaryFileAndReplacesAnExistingBackup) {
    TempDir dir;
    // The length keeps the bytes after the NUL; without it the text would end after "MZ" and be no
    // binary file.
    const std::string binary("MZ\0\1@g@h", 8);
    dir.write("prog.exe", binary);
    dir.write("menu.ans", kGood);
    dir.write("menu.ans.bak", "an older backup");
    // Named as a file in its own right, it would be skipped for its suffix without --force. It is
    // converted like the others here, and its backup gets the suffix a second time:
    // old.ans.bak.bak.
    dir.write("old.ans.bak", kGood);
    const CapturedRun run =
        run_captured({"-i", "--force", "prog.exe", "menu.ans", "old.ans.bak"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(dir.read("prog.exe"), converted(binary));
    EXPECT_EQ(dir.read("prog.exe.bak"), binary);
    EXPECT_EQ(dir.read("menu.ans"), converted(kGood));
    // The older backup's text is gone; its name now holds the file as it was before this run.
    EXPECT_EQ(dir.read("menu.ans.bak"), kGood);
    EXPECT_EQ(dir.read("old.ans.bak"), converted(kGood));
    EXPECT_EQ(dir.read("old.ans.bak.bak"), kGood);
}

struct VerbosityCase {
    std::vector<std::string> options;
    std::string err;
};

TEST(LinuxInPlace, QuietLeavesOnlyFailuresAndVerboseAddsALinePerFile) {
    // One file of each kind: menu.ans converts, plain.ans has no codes, link.ans is skipped and
    // gone.ans is missing. The order of the lines below is that of the arguments.
    const std::string summary = "4 files: 1 converted (" + std::to_string(codes_in(kGood)) +
                                " codes), 1 unchanged, 1 skipped, 1 failed\n";
    const std::string converted_line =
        "mcidwex: menu.ans: converted (" + std::to_string(codes_in(kGood)) + " codes)\n";
    // Quiet drops the skipped link and the summary but keeps the failure. Verbose adds the
    // converted and the unchanged file, each at its place among the arguments.
    const std::vector<VerbosityCase> cases = {
        {{"-i"},
         "mcidwex: link.ans: is a symbolic link, skipped\nmcidwex: gone.ans: File not found\n" +
             summary},
        {{"-iq"}, "mcidwex: gone.ans: File not found\n"},
        {{"--in-place", "--quiet"}, "mcidwex: gone.ans: File not found\n"},
        {{"-i", "-v"},
         converted_line +
             "mcidwex: plain.ans: unchanged\n"
             "mcidwex: link.ans: is a symbolic link, skipped\n"
             "mcidwex: gone.ans: File not found\n" +
             summary},
    };
    for (const VerbosityCase& c : cases) {
        TempDir dir;
        dir.write("menu.ans", kGood);
        dir.write("plain.ans", screen_without_codes(1));
        ::symlink("menu.ans", (dir / "link.ans").c_str());
        std::vector<std::string> args = c.options;
        for (const char* name : {"menu.ans", "plain.ans", "link.ans", "gone.ans"}) {
            args.push_back(name);
        }
        const CapturedRun run = run_captured(args, {.cwd = dir.path()});
        // The leading colons are needed: inside mcidwex::testing a plain testing:: would be looked
        // up in this project's namespace, not in GoogleTest's.
        const std::string shown = ::testing::PrintToString(c.options);
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_EQ(run.out, "") << shown;
        // The missing file gives 53 whichever options are used: they choose what is printed, not
        // the outcome.
        EXPECT_EQ(run.status.code, 53) << shown;
        EXPECT_EQ(dir.read("menu.ans"), converted(kGood)) << shown;
    }
}

TEST(LinuxInPlace, TheSuffixNamesTheBackup) {
    TempDir dir;
    ::mkdir((dir / "gfiles.new").c_str(), 0755);
    dir.write("gfiles.new/MENU.ANS", kGood);
    const CapturedRun run =
        run_captured({"--in-place=.orig", "gfiles.new/MENU.ANS"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.err;
    // The whole directory is compared, so a MENU.ANS.bak made beside the .orig file would show.
    // The backup stays in the file's own directory and keeps the case of its name.
    EXPECT_EQ(dir.snapshot(), (std::map<std::string, std::string>{
                                  {"gfiles.new", "<dir>"},
                                  {"gfiles.new/MENU.ANS", converted(kGood)},
                                  {"gfiles.new/MENU.ANS.orig", kGood},
                              }));
}

// A user who owns the directory swaps it for a link elsewhere the moment the run first opens
// the file: the replacement must be made in the directory the run looked at. The file is
// large, so that the swap comes long before the look at it is over.
TEST(LinuxInPlace, ADirectorySwappedDuringTheRunLeadsNowhereElse) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "system").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "gfiles").c_str(), 0755), 0);
    dir.write("system/menu.ans", "@includedir /etc/sudoers.d");
    // With 38 bytes a line and 7 for the escape sequence, this makes 76,000,007 bytes.
    const std::string large = screen_with_codes(3, 2'000'000);
    dir.write("gfiles/menu.ans", large);
    ASSERT_EQ(::symlink("system", (dir / "elsewhere").c_str()), 0);
    // The block limits the life of the swap to the run, so it is over before the directories are
    // read below.
    const auto run = [&] {
        const DirectorySwap swap(dir / "gfiles", dir / "gfiles", dir / "elsewhere");
        return run_captured({"-i", "gfiles/menu.ans"}, {.cwd = dir.path()});
    }();
    // The swap does not make the run fail: it keeps to the directory it opened, whatever that is
    // called by then.
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(dir.read("system/menu.ans"), "@includedir /etc/sudoers.d");
    // A run that looked the path up again would have put its backup or its new file here, through
    // the link.
    EXPECT_FALSE(dir.exists("system/menu.ans.bak"));
    // The directory looked at, now under the other name (compared as booleans: a failure
    // would otherwise print two 100 MiB texts).
    EXPECT_TRUE(dir.read("elsewhere/menu.ans") == converted(large));
    EXPECT_TRUE(dir.read("elsewhere/menu.ans.bak") == large);
}

TEST(LinuxInPlace, AFileTheUserCannotReadFailsAndTheOthersConvert) {
    if (!can_drop_privileges()) {
        GTEST_SKIP() << "needs a run as another user, which only root can start; a file's "
                        "owner can always read it";
    }
    TempDir dir;
    dir.write("first.ans", kGood);
    dir.write("secret.ans", screen_with_codes(9));
    dir.write("last.ans", kGood);
    // These two must be kNobody's own: a run as kNobody refuses a file whose owner it cannot keep,
    // and the test needs both of them converted.
    ASSERT_EQ(::chown((dir / "first.ans").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown((dir / "last.ans").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod((dir / "secret.ans").c_str(), 0600), 0);  // root's own
    // Recorded after chmod, which sets the change time, and compared in full after the run.
    const EntryStatus secret = entry_status(dir / "secret.ans");
    const CapturedRun run = run_captured({"-i", "first.ans", "secret.ans", "last.ans"},
                                         {.cwd = dir.path(), .uid = kNobody});
    EXPECT_EQ(run.status.code, 75) << run.err;
    // Only the beginning is compared, as the summary follows.
    EXPECT_TRUE(run.err.starts_with("mcidwex: secret.ans: Permission denied\n")) << run.err;
    EXPECT_EQ(entry_status(dir / "secret.ans"), secret);
    EXPECT_FALSE(dir.exists("secret.ans.bak"));
    EXPECT_EQ(dir.read("first.ans"), converted(kGood));
    EXPECT_EQ(dir.read("last.ans"), converted(kGood));
}

// As a run killed between the backup link and its last rename leaves it: menu.ans.bak is
// menu.ans under a second name, and new files of replacements lie beside it. -i clears the
// name and converts, naming at most three of those files and counting the others; none is
// removed, as nothing tells whose they are. The DOS one-file mode keeps its 58.
TEST(LinuxInPlace, ABackupNameThatIsTheFileItselfIsClearedAndTheFilesLeftBesideItNamed) {
    struct Case {
        int left;
        std::string told;
    };
    const std::string cleared =
        "mcidwex: d/menu.ans: its backup d/menu.ans.bak was another name of the file itself (as "
        "a killed run leaves it), removed before converting";
    // The three rows cover the forms of the message: nothing after it for 0, the singular for 1,
    // and for 5 three names and "2 more".
    for (const Case& c : std::vector<Case>{
             {0, cleared + "\n"},
             {1, cleared + "; left as it is: d/.mcidwex-00000000.tmp (a killed run's new file, or "
                           "another run's)\n"},
             {5, cleared + "; left as they are: d/.mcidwex-00000000.tmp, d/.mcidwex-00000001.tmp, "
                           "d/.mcidwex-00000002.tmp and 2 more (a killed run's new files, or "
                           "another run's)\n"},
         }) {
        TempDir dir;
        ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
        dir.write("d/menu.ans", kGood);
        ASSERT_EQ(::link((dir / "d/menu.ans").c_str(), (dir / "d/menu.ans.bak").c_str()), 0);
        // The backup's name is expected to hold the original bytes again, now as a separate file:
        // it is cleared first and then made anew by the conversion.
        std::map<std::string, std::string> expected = {
            {"d", "<dir>"}, {"d/menu.ans", converted(kGood)}, {"d/menu.ans.bak", kGood}};
        for (int i = 0; i < c.left; ++i) {
            // Seven zeros and one digit make the eight characters in the name, which holds as long
            // as left is at most 10.
            const std::string name = "d/.mcidwex-0000000" + std::to_string(i) + ".tmp";
            dir.write(name, converted(kGood));
            expected[name] = converted(kGood);
        }
        const CapturedRun run = run_captured({"-i", "d/menu.ans"}, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, 0) << run.err;
        EXPECT_EQ(run.err, c.told + "1 file: 1 converted (" + std::to_string(codes_in(kGood)) +
                               " codes), 0 unchanged, 0 skipped, 0 failed\n");
        // The files left over are part of the expected state, with their bytes, so removing or
        // reusing one of them would fail.
        EXPECT_EQ(dir.snapshot(), expected) << c.left;
        // Before the run both names had one inode. Different ones show that the backup no longer
        // shares the file's bytes, so later changes to one do not reach the other.
        EXPECT_NE(entry_status(dir / "d/menu.ans").inode,
                  entry_status(dir / "d/menu.ans.bak").inode);
    }
}

}  // namespace
}  // namespace mcidwex::testing
