// The Linux command line's options: usage errors, help, version, and which words are names.
#include <gtest/gtest.h>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

// Tables of argument lists are run through the real command line, and exit status, output and
// files are compared with exact expectations. The usage and help tests snapshot a directory before
// and after the run, so a command that prints the right text but touches a file still fails. The
// names test instead reads back each file and looks for its backup. Where files matter, each case
// gets a new directory, so no case sees what another left.
const std::string kHint = "Try 'mcidwex --help' for more information.\n";

// The message is only the middle of the expected text: "no FILE given" is compared as "mcidwex: no
// FILE given", a newline, then kHint.
struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

TEST(LinuxUsageError, NamesTheProblemOnStandardErrorWithStatusTwoAndTouchesNothing) {
    // Some rows differ only in order or form. In "-iqx" the letters are read one by one, so only
    // '-x' is named; "-c -i" and "-i --check" get the same message whichever comes first; in
    // "--check --" the two dashes are no name, so no FILE remains.
    const std::vector<UsageCase> cases = {
        {{"-x"}, "unknown option '-x'"},
        {{"-i", "-x", "menu.ans"}, "unknown option '-x'"},
        {{"-iqx", "menu.ans"}, "unknown option '-x'"},
        {{"-i", "menu.ans", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--HELP"}, "unknown option '--HELP'"},
        {{"-H"}, "unknown option '-H'"},
        {{"-i", "-?", "menu.ans"}, "unknown option '-?'"},
        {{"-i", "menu.ans", "-"}, "unknown option '-'"},
        {{"--check", "-", "menu.ans"}, "unknown option '-'"},
        {{"-"}, "unknown option '-'"},
        {{"--v", "menu.ans"}, "option '--v' is ambiguous"},
        {{"--check=yes", "menu.ans"}, "option '--check' takes no argument"},
        {{"-i", "--check", "menu.ans"}, "choose one of -i, --check, -c and --restore"},
        {{"-c", "-i", "menu.ans"}, "choose one of -i, --check, -c and --restore"},
        {{"-q", "menu.ans"}, "missing -i, --check, -c or --restore"},
        {{"--", "menu.ans"}, "missing -i, --check, -c or --restore"},
        {{"-i", "-q", "-v", "menu.ans"}, "-q and -v cannot be combined"},
        {{"-i"}, "no FILE given"},
        {{"--check", "--"}, "no FILE given"},
        {{"--in-place=", "menu.ans"}, "the backup suffix must not be empty"},
        {{"--in-place=old/x", "menu.ans"}, "the backup suffix 'old/x' must not hold a '/'"},
        {{"-c", "menu.ans", "other.ans"}, "-c takes at most one FILE"},
        {{"-c", "-v", "menu.ans"}, "option '-v' cannot be used with -c"},
        {{"-c", "-q", "menu.ans"}, "option '-q' cannot be used with -c"},
        {{"-c", "--force", "menu.ans"}, "option '--force' cannot be used with -c"},
        {{"-c", "-r", "menu.ans"}, "option '-r' cannot be used with -c"},
        {{"-i", "-j", "0", "menu.ans"}, "invalid number of jobs '0'"},
        {{"-i", "--jobs=many", "menu.ans"}, "invalid number of jobs 'many'"},
        {{"-i", "-j"}, "option '-j' requires an argument"},
        {{"-i", "-r", "--glob"}, "option '--glob' requires an argument"},
        {{"-i", "-e", "ans", "menu.ans"}, "-e and -g choose among the files -r finds"},
        {{"--restore", "-c", "menu.ans"}, "choose one of -i, --check, -c and --restore"},
        {{"--restore=", "menu.ans"}, "the backup suffix must not be empty"},
    };
    for (const UsageCase& c : cases) {
        TempDir dir;
        // Both names used in the table exist, so a refusal cannot come from a missing file;
        // other.ans serves the row that gives -c two files.
        dir.write("menu.ans", screen_with_codes(1));
        dir.write("other.ans", screen_with_codes(2));
        const auto before = full_snapshot(dir);
        const CapturedRun run = run_captured(c.args, {.cwd = dir.path()});
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.status.code, 2) << shown;
        // The whole stream is compared, so a second message or a missing hint fails too.
        EXPECT_EQ(run.err, "mcidwex: " + c.message + "\n" + kHint) << shown;
        EXPECT_EQ(run.out, "") << shown;
        // The full snapshot carries access times as well, so even a run that only read a file can
        // show up here.
        EXPECT_EQ(full_snapshot(dir), before) << shown;
    }
}

TEST(LinuxHelp, DescribesBothCommandLinesOnStandardOutputAndTouchesNothing) {
    // "--he" is accepted as a shortened "--help", and help wins over a conversion asked for in the
    // same command. The last row is the exception, handled apart below.
    const std::vector<std::vector<std::string>> asks = {
        {"--help"}, {"-h"}, {"--he"}, {"-i", "--help", "menu.ans"}, {"-x", "-h"}};
    for (const auto& args : asks) {
        TempDir dir;
        dir.write("menu.ans", screen_with_codes(1));
        const auto before = full_snapshot(dir);
        const CapturedRun run = run_captured(args, {.cwd = dir.path()});
        const std::string shown = ::testing::PrintToString(args);
        if (args[0] == "-x") {
            // Everything is parsed first: a bad option is reported even before --help.
            EXPECT_EQ(run.status.code, 2) << shown;
            // The checks below expect success and the help text, which this row must not produce.
            continue;
        }
        EXPECT_EQ(run.status.code, 0) << shown;
        EXPECT_EQ(run.err, "") << shown;
        EXPECT_TRUE(run.out.starts_with("Usage: mcidwex FILE\n  or:  mcidwex INPUT OUTPUT\n"))
            << run.out;
        for (const char* part : {"-i, --in-place[=SUFFIX]", "--check", "-c, --stdout",
                                 "/?, -? or nothing", "Exit status:"}) {
            EXPECT_NE(run.out.find(part), std::string::npos) << part;
        }
        // Lines end in a bare newline here, without the carriage return of DOS text.
        EXPECT_EQ(run.out.find('\r'), std::string::npos);
        EXPECT_EQ(full_snapshot(dir), before) << shown;
    }
}

// The version is the CMake project's, as the package's is.
TEST(LinuxVersion, IsOneLine) {
    // "--vers" is long enough to be unique, while the usage table expects "--v" to be refused as
    // ambiguous.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"--vers"}}) {
        const CapturedRun run = run_captured(args);
        EXPECT_EQ(run.status.code, 0);
        // The macro must be a string literal, since it is joined to its neighbours at compile
        // time.
        EXPECT_EQ(run.out, "mcidwex " MCIDWEX_VERSION "\n");
        EXPECT_EQ(run.err, "");
    }
}

// An empty file means the command is refused and nothing is converted.
struct NameCase {
    std::vector<std::string> args;
    std::string file;  // the one file the run converts
};

TEST(LinuxNames, AreTakenExactlyAsGivenAndAfterTwoDashesMayBeginWithOne) {
    const std::vector<NameCase> cases = {
        {{"-i", "--", "-menu.ans"}, "-menu.ans"},
        {{"-i", "--", "-"}, "-"},
        {{"-i", "old menu.ans"}, "old menu.ans"},
        {{"-iq", "Welcome.ANS"}, "Welcome.ANS"},
        // A first word without "-": the DOS command line, which refuses an option after it.
        {{"old menu.ans", "-i"}, ""},
    };
    for (const NameCase& c : cases) {
        TempDir dir;
        // All five files exist in every case with the same content, so converting the wrong one is
        // noticed. Welcome.ANS and welcome.ans differ only in case, which needs a file system that
        // keeps them apart.
        for (const char* name : {"-menu.ans", "-", "old menu.ans", "Welcome.ANS", "welcome.ans"}) {
            dir.write(name, screen_with_codes(3));
        }
        const CapturedRun run = run_captured(c.args, {.cwd = dir.path()});
        const std::string shown = ::testing::PrintToString(c.args);
        for (const char* name : {"-menu.ans", "-", "old menu.ans", "Welcome.ANS", "welcome.ans"}) {
            // With an empty c.file this is false for all five names, so each must keep its bytes
            // and gain no backup.
            const bool is_it = c.file == name;
            EXPECT_EQ(dir.read(name),
                      is_it ? converted(screen_with_codes(3)) : screen_with_codes(3))
                << shown << " " << name;
            EXPECT_EQ(dir.exists(std::string(name) + ".bak"), is_it) << shown << " " << name;
        }
        if (c.file.empty()) {
            EXPECT_EQ(run.status.code, 2) << shown;
            EXPECT_EQ(run.out, "") << shown;  // not even its banner
        } else {
            EXPECT_EQ(run.status.code, 0) << shown << run.err;
        }
    }
}

}  // namespace
}  // namespace mcidwex::testing
