// Exit statuses and -q that scripts can trust, for each kind of name, with -i and --check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex::testing {
namespace {

// Runs the mcidwex command line in temporary directories and checks its exit status and standard
// error, in one test its standard output too. The first test crosses a table of single names with
// the mode, -q and --strict, and works out the status it expects from the Kind of the name. The
// second runs fixed argument lists over one set of files to settle which status wins when names
// disagree. The others cover a repeated run, a held lock, refused access and directories closed to
// the user. Steps that need another user run only where privileges can be dropped.
enum class Kind { Converts, Unchanged, Failure, Skip };

// One row of the table: make fills an empty directory, then name is passed to the program as its
// only file argument. what only labels a failed expectation.
struct NameCase {
    std::string what;
    std::function<void(const TempDir&)> make;
    std::string name;
    Kind kind;
    int failure_status = 0;  // for a failure
    // Runs the program as kNobody, since permission bits such as 0600 do not stop the file's owner
    // or root from reading it.
    bool as_other_user = false;
};

const std::vector<NameCase>& name_cases() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<NameCase> cases = {
        {"a file to convert", [](const TempDir& d) { d.write("a.ans", "@g"); }, "a.ans",
         Kind::Converts},
        {"a file with nothing to convert", [](const TempDir& d) { d.write("a.ans", "text"); },
         "a.ans", Kind::Unchanged},
        {"a missing file", [](const TempDir&) {}, "gone.ans", Kind::Failure, 53},
        {"a directory without -r", [](const TempDir& d) { ::mkdir((d / "sub").c_str(), 0755); },
         "sub", Kind::Failure, 75},
        {"an unreadable file",
         [](const TempDir& d) {
             d.write("secret.ans", "@g");
             ::chmod((d / "secret.ans").c_str(), 0600);
         },
         "secret.ans", Kind::Failure, 75, true},
        {"a binary file", [](const TempDir& d) { d.write("p.exe", std::string("MZ\0@g", 5)); },
         "p.exe", Kind::Skip},
        {"a symbolic link",
         [](const TempDir& d) {
             // The target holds a code and the link resolves, as its relative target is looked up
             // beside it. So the skip comes from the name being a link, not from its content or a
             // dangling target.
             d.write("a.ans", "@g");
             ::symlink("a.ans", (d / "l.ans").c_str());
         },
         "l.ans", Kind::Skip},
        {"a backup", [](const TempDir& d) { d.write("a.ans.bak", "@g"); }, "a.ans.bak", Kind::Skip},
    };
    return cases;
}

// The status for one name alone. Only Converts depends on check and only Skip on strict: a binary
// file gives 0 with -i and 1 with -i --strict, while a missing file gives 53 in every combination.
int expected_status(const NameCase& c, bool check, bool strict) {
    switch (c.kind) {
        case Kind::Converts:
            return check ? 1 : 0;
        case Kind::Unchanged:
            return 0;
        case Kind::Failure:
            return c.failure_status;
        case Kind::Skip:
            return strict ? 1 : 0;
    }
    // Reached only by a value outside the four enumerators. The switch has no default, so a
    // compiler can warn when a new Kind has no case here.
    return -1;
}

// Eight rows times two modes, with and without -q, with and without --strict, make 64 runs, or 56
// where the unreadable file has to be left out.
TEST(LinuxStatus, EachKindOfNameGivesItsStatusAndQuietPrintsOnlyFailures) {
    for (const NameCase& c : name_cases()) {
        // Passes over this row only; the other rows still run and the test is not reported as
        // skipped.
        if (c.as_other_user && !can_drop_privileges()) continue;
        for (const bool check : {false, true}) {
            for (const bool quiet : {false, true}) {
                for (const bool strict : {false, true}) {
                    // Made anew for each combination, because -i rewrites the file and leaves a
                    // backup: in a shared directory a later --check would find nothing to convert
                    // and give 0 instead of 1.
                    TempDir dir;
                    c.make(dir);
                    std::vector<std::string> args = {check ? "--check" : "-i"};
                    if (quiet) args.push_back("-q");
                    if (strict) args.push_back("--strict");
                    args.push_back(c.name);
                    // Running inside the directory lets the names stay relative, so messages carry
                    // the bare name that the checks below look for.
                    RunOptions options{.cwd = dir.path()};
                    if (c.as_other_user) options.uid = kNobody;
                    const CapturedRun run = run_captured(args, options);
                    const std::string shown = c.what + " " + ::testing::PrintToString(args);
                    EXPECT_EQ(run.status.code, expected_status(c, check, strict))
                        << shown << run.err;
                    // Under --strict a skip counts as a failure for -q as well, so its line must
                    // still appear. A file that --check would convert does not: with -q it gives
                    // status 1 and prints nothing.
                    const bool fails = c.kind == Kind::Failure || (c.kind == Kind::Skip && strict);
                    if (quiet) {
                        EXPECT_EQ(run.out, "") << shown;
                        if (fails) {
                            EXPECT_TRUE(run.err.starts_with("mcidwex: " + c.name + ": ")) << shown;
                            // Exactly one newline means the name's own line and no summary after
                            // it.
                            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown;
                        } else {
                            EXPECT_EQ(run.err, "") << shown;
                        }
                    } else {
                        // Without -q the last line is the summary, which ends in its count of
                        // failures, as in "0 skipped, 0 failed", even when nothing failed.
                        EXPECT_TRUE(run.err.ends_with(" failed\n")) << shown << run.err;
                    }
                }
            }
        }
    }
}

// Files of every kind a status comes from, in one directory.
void write_kinds(const TempDir& dir) {
    dir.write("new.ans", "@g");                    // to convert; no backup to restore
    // The length 5 is needed: built from the literal alone, the string would end at the NUL and
    // hold just "MZ", with no NUL byte to make the file binary.
    dir.write("p.exe", std::string("MZ\0@g", 5));  // skipped (binary)
    ::mkdir((dir / "sub").c_str(), 0755);          // 75 without -r
    dir.write("edited.ans", "@h edited since");    // codes, and a backup it is no conversion of:
    dir.write("edited.ans.bak", "@g");             // 58 for -i, left alone by --restore
    dir.write("kept.ans", "%AB");                  // a conversion of its backup: restored
    dir.write("kept.ans.bak", "@g");
}

// err is the whole of standard error, lines and summary, compared for equality; a message out of
// order or a wrong count fails the case.
struct OrderCase {
    std::vector<std::string> args;
    int status;
    std::string err;
};

// The error number of the first file that really failed wins over 1 (a file to convert, a
// file left alone, a skip under --strict), and 1 over 0, in whatever order they come; the
// summary of --restore counts the files left alone apart from the failures.
TEST(LinuxStatus, ARealFailureWinsOverOneWhateverTheOrder) {
    // Offsets count from 0: M is at 0, Z at 1 and the NUL at 2.
    const std::string binary =
        "mcidwex: p.exe: is a binary file (a NUL byte at offset 2), skipped\n";
    const std::string gone = "mcidwex: gone.ans: File not found\n";
    const std::string not_walked =
        "mcidwex: sub: is a directory (-r converts the files below it)\n";
    // The hint in brackets follows the mode: --check alone words it as -i does, --check --restore
    // as --restore does.
    const std::string not_walked_restore =
        "mcidwex: sub: is a directory (-r restores the files below it)\n";
    const std::string backup_exists =
        "mcidwex: edited.ans: its backup edited.ans.bak already exists (--replace-backup "
        "replaces it)\n";
    // The same edited.ans that fails with 58 under -i is only left alone here, which gives 1 and
    // its own count in the summary.
    const std::string left_alone =
        "mcidwex: edited.ans: is not what its backup edited.ans.bak converts to (changed since, "
        "or another's backup), left alone\n";
    // Pairs given in both orders show the rule. edited.ans then sub gives 58 and the reverse 75,
    // as both really fail and the first wins; p.exe and gone.ans give 53 either way, as a strict
    // skip is only worth 1. The messages follow the order of the names. In the case of three
    // names, one restored, one left alone and one failed add up to "3 files".
    const std::vector<OrderCase> cases = {
        // -i: a skip under --strict, a backup that exists, a directory, a missing file.
        {{"-i", "new.ans"}, 0, "1 file: 1 converted (1 code), 0 unchanged, 0 skipped, 0 failed\n"},
        {{"-i", "--strict", "p.exe"},
         1,
         binary + "1 file: 0 converted (0 codes), 0 unchanged, 1 skipped, 0 failed\n"},
        {{"-i", "--strict", "p.exe", "gone.ans"},
         53,
         binary + gone + "2 files: 0 converted (0 codes), 0 unchanged, 1 skipped, 1 failed\n"},
        {{"-i", "--strict", "gone.ans", "p.exe"},
         53,
         gone + binary + "2 files: 0 converted (0 codes), 0 unchanged, 1 skipped, 1 failed\n"},
        {{"-i", "edited.ans", "sub"},
         58,
         backup_exists + not_walked +
             "2 files: 0 converted (0 codes), 0 unchanged, 0 skipped, 2 failed\n"},
        {{"-i", "sub", "edited.ans"},
         75,
         not_walked + backup_exists +
             "2 files: 0 converted (0 codes), 0 unchanged, 0 skipped, 2 failed\n"},
        // --check: a file to convert, a skip under --strict.
        {{"--check", "new.ans"},
         1,
         "1 file: 1 to convert (1 code), 0 unchanged, 0 skipped, 0 failed\n"},
        {{"--check", "new.ans", "sub"},
         75,
         not_walked + "2 files: 1 to convert (1 code), 0 unchanged, 0 skipped, 1 failed\n"},
        {{"--check", "sub", "new.ans"},
         75,
         not_walked + "2 files: 1 to convert (1 code), 0 unchanged, 0 skipped, 1 failed\n"},
        {{"--check", "--strict", "p.exe", "gone.ans"},
         53,
         binary + gone + "2 files: 0 to convert (0 codes), 0 unchanged, 1 skipped, 1 failed\n"},
        // --restore: a file left alone.
        {{"--restore", "kept.ans"},
         0,
         "1 file: 1 restored (1 code), 0 unchanged, 0 skipped, 0 left alone, 0 failed\n"},
        {{"--restore", "kept.ans", "edited.ans"},
         1,
         left_alone +
             "2 files: 1 restored (1 code), 0 unchanged, 0 skipped, 1 left alone, 0 failed\n"},
        {{"--restore", "edited.ans", "sub"},
         75,
         left_alone + not_walked_restore +
             "2 files: 0 restored (0 codes), 0 unchanged, 0 skipped, 1 left alone, 1 failed\n"},
        {{"--restore", "sub", "edited.ans"},
         75,
         not_walked_restore + left_alone +
             "2 files: 0 restored (0 codes), 0 unchanged, 0 skipped, 1 left alone, 1 failed\n"},
        {{"--restore", "edited.ans", "gone.ans", "kept.ans"},
         53,
         left_alone + gone +
             "3 files: 1 restored (1 code), 0 unchanged, 0 skipped, 1 left alone, 1 failed\n"},
        // --check --restore: the same, changing nothing.
        {{"--check", "--restore", "edited.ans"},
         1,
         left_alone +
             "1 file: 0 to restore (0 codes), 0 unchanged, 0 skipped, 1 left alone, 0 failed\n"},
        {{"--check", "--restore", "edited.ans", "sub"},
         75,
         left_alone + not_walked_restore +
             "2 files: 0 to restore (0 codes), 0 unchanged, 0 skipped, 1 left alone, 1 failed\n"},
        {{"--check", "--restore", "sub", "edited.ans"},
         75,
         not_walked_restore + left_alone +
             "2 files: 0 to restore (0 codes), 0 unchanged, 0 skipped, 1 left alone, 1 failed\n"},
    };
    for (const OrderCase& c : cases) {
        TempDir dir;
        // Written again for each case, since a --restore of kept.ans or an -i of new.ans would
        // change what the next case finds.
        write_kinds(dir);
        const CapturedRun run = run_captured(c.args, {.cwd = dir.path()});
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.status.code, c.status) << shown << "\n" << run.err;
        EXPECT_EQ(run.err, c.err) << shown;
    }
}

TEST(LinuxStatus, TwiceInPlaceOnABoardWithSkipsEndsInZero) {
    TempDir dir;
    dir.write("a.ans", "@g");
    dir.write("p.exe", std::string("MZ\0@g", 5));
    // Both rounds share the directory. The second finds a.ans already converted, so the backup
    // left by the first must not stop it, as one stops edited.ans with 58. The skipped p.exe adds
    // nothing to the status without --strict.
    for (int round = 0; round < 2; ++round) {
        const CapturedRun run = run_captured({"-i", "-q", "a.ans", "p.exe"}, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, 0) << round;
        EXPECT_EQ(run.err, "") << round;
    }
    // The backup is the first run's; the second changed nothing.
    EXPECT_EQ(dir.read("a.ans.bak"), "@g");
}

// A lock that another process holds (anyone who may read a file may lock it) in plain
// words, by -i and --restore alike; a refusal of access in the system's own.
TEST(LinuxStatus, ALockedFileAndAnUnreadableOneSayWhy) {
    TempDir dir;
    dir.write("a.ans", "@g");
    dir.write("b.ans", "%AB");
    dir.write("b.ans.bak", "@g");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-i", "a.ans"}, {"--restore", "b.ans"}}) {
        // An flock lock belongs to this opening of the file, so a program that opens the file
        // itself meets it as a stranger's. O_CLOEXEC keeps the descriptor, and the lock with it,
        // from passing into the program being run.
        const int held = ::open((dir / args[1]).c_str(), O_RDONLY | O_CLOEXEC);
        // Also catches a failed open, as flock on -1 returns an error. The lock has to last until
        // run_captured returns, so the close comes after it.
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        const CapturedRun locked = run_captured(args, {.cwd = dir.path()});
        ::close(held);
        EXPECT_EQ(locked.status.code, 70) << args[0];
        EXPECT_TRUE(locked.err.starts_with(
            "mcidwex: " + args[1] +
            ": another process holds a lock on it (another run of mcidwex, or a program that "
            "locked it)\n"))
            << locked.err;
    }
    // Neither refused run may leave a trace: the contents are as written, and no a.ans.bak has
    // appeared.
    EXPECT_EQ(dir.snapshot(), (std::map<std::string, std::string>{
                                  {"a.ans", "@g"}, {"b.ans", "%AB"}, {"b.ans.bak", "@g"}}));
    // Returns instead of skipping, so that the checks on locks above still count as a passed test.
    if (!can_drop_privileges()) return;
    ASSERT_EQ(::chmod((dir / "a.ans").c_str(), 0600), 0);
    const CapturedRun refused =
        run_captured({"--check", "a.ans"}, {.cwd = dir.path(), .uid = kNobody});
    EXPECT_EQ(refused.status.code, 75);
    EXPECT_TRUE(refused.err.starts_with("mcidwex: a.ans: Permission denied\n")) << refused.err;
}

// A directory that may be listed but not entered fails as a whole, in the system's words, as
// one that may not be listed does: not each of its entries.
TEST(LinuxStatus, ADirectoryThatMayBeListedButNotEnteredFailsAsAWhole) {
    if (!can_drop_privileges()) GTEST_SKIP() << "needs root to run as another user";
    TempDir dir;
    // mkdir makes one level at a time, so each parent stands before its children.
    for (const char* d : {"t", "t/listed", "t/listed/sub", "t/shut"}) {
        ASSERT_EQ(::mkdir((dir / d).c_str(), 0755), 0);
    }
    for (const char* f : {"t/listed/a.ans", "t/listed/b.ans", "t/listed/sub/c.ans", "t/z.ans"}) {
        dir.write(f, "@g");
    }
    // Mode 0444 lets another user read the names but, with no execute bit, not reach what they
    // stand for. Mode 0 on t/shut refuses even the listing.
    ASSERT_EQ(::chmod((dir / "t/listed").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((dir / "t/shut").c_str(), 0), 0);
    const CapturedRun run =
        run_captured({"--check", "-r", "-j", "1", "t"}, {.cwd = dir.path(), .uid = kNobody});
    EXPECT_EQ(run.status.code, 75);
    // The three failures are the two directories and t/z.ans. a.ans, b.ans and sub below t/listed
    // have no lines and are not counted. z.ans comes last and shows that the walk goes on after a
    // directory fails; "would fail" is how --check words a failure it foresees.
    EXPECT_EQ(run.err,
              "mcidwex: t/listed/: Permission denied\n"
              "mcidwex: t/shut/: Permission denied\n"
              "mcidwex: t/z.ans: would fail: Permission denied\n"
              "3 files: 0 to convert (0 codes), 0 unchanged, 0 skipped, 3 failed\n")
        << run.err;
}

}  // namespace
}  // namespace mcidwex::testing
