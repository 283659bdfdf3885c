// The Linux command line on a terminal: a progress line overprinted in place, lasting lines
// below it, names that cannot drive the terminal.
#include <gtest/gtest.h>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_run.h"

namespace mcidwex::testing {
namespace {

TEST(LinuxTerminal, TheProgressLineIsOverprintedAndTheSummaryStays) {
    TempDir dir;
    dir.write("first.ans", screen_with_codes(1));
    dir.write("second.ans", screen_without_codes(2));
    TerminalRun run({"-i", "first.ans", "gone.ans", "second.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.wait_for_exit().code, 53);
    // The first file's progress is drawn at once; the failure and the summary replace it.
    EXPECT_NE(run.raw_output().find("\r[0/3] 0 codes converted: first.ans\x1b[K"),
              std::string::npos)
        << run.raw_output();
    EXPECT_EQ(run.row_text(1), "mcidwex: gone.ans: File not found");
    EXPECT_EQ(run.row_text(2), "3 files: 1 converted (" +
                                   std::to_string(codes_in(screen_with_codes(1))) +
                                   " codes), 1 unchanged, 0 skipped, 1 failed");
    EXPECT_EQ(run.row_text(3), "");
    EXPECT_EQ(run.cursor_row(), 3);
    EXPECT_EQ(run.cursor_column(), 1);
}

TEST(LinuxTerminal, TheProgressLineIsCutShortOfTheWidthSoItNeverWraps) {
    TempDir dir;
    const std::string name = "a-screen-with-a-name-longer-than-the-terminal-is-wide.ans";
    dir.write(name, screen_with_codes(1));
    TerminalRun run({"-i", name}, {.cwd = dir.path()}, 25, 40);
    EXPECT_EQ(run.wait_for_exit().code, 0);
    const std::string line = "[0/1] 0 codes converted: " + name;
    EXPECT_NE(run.raw_output().find("\r" + line.substr(0, 39) + "\x1b[K"), std::string::npos)
        << run.raw_output();
}

TEST(LinuxTerminal, NoProgressLineWhereTheTerminalCannotOverprintOrWithQuiet) {
    TempDir dir;
    dir.write("first.ans", screen_with_codes(1));
    for (const auto& [args, term] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-i", "first.ans"}, "dumb"}, {{"-iq", "first.ans"}, "xterm"}}) {
        dir.write("first.ans", screen_with_codes(1));
        ::unlink((dir / "first.ans.bak").c_str());
        TerminalRun run(args, {.cwd = dir.path(), .env = {{"TERM", term}}});
        EXPECT_EQ(run.wait_for_exit().code, 0);
        EXPECT_EQ(run.raw_output().find("\x1b[K"), std::string::npos) << term;
        EXPECT_EQ(run.raw_output().find("converted:"), std::string::npos) << term;
        EXPECT_EQ(dir.read("first.ans"), converted(screen_with_codes(1)));
    }
}

// --check writes its lines on standard output, which is the same terminal: each starts on a row
// of its own, never after a progress line left standing.
TEST(LinuxTerminal, CheckLinesNeverFollowTheProgressLineOnItsRow) {
    TempDir dir;
    dir.write("a.ans", screen_with_codes(1));
    dir.write("b.ans", screen_with_codes(2));
    TerminalRun run({"--check", "-j", "1", "a.ans", "b.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.wait_for_exit().code, 1);
    const std::string a =
        "a.ans: " + std::to_string(codes_in(screen_with_codes(1))) + " codes to convert";
    const std::string b =
        "b.ans: " + std::to_string(codes_in(screen_with_codes(2))) + " codes to convert";
    EXPECT_EQ(run.row_text(1), a) << run.raw_output();
    EXPECT_EQ(run.row_text(2), b) << run.raw_output();
}

// Standard output too: --check's lines and its listing of codes (-v) show a name's control
// bytes as "?" on a terminal, and keep them as they are elsewhere.
TEST(LinuxTerminal, ControlBytesOfANameOnStandardOutputAreQuestionMarksOnATerminalOnly) {
    TempDir dir;
    const std::string name = "\x1b]0;owned\x07\x1b[2Jmenu.ans";
    dir.write(name, "@g\r\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check", name}, {"--check", "-v", name}}) {
        TerminalRun run(args, {.cwd = dir.path()});
        EXPECT_EQ(run.wait_for_exit().code, 1);
        EXPECT_EQ(run.raw_output().find('\x07'), std::string::npos) << run.raw_output();
        EXPECT_EQ(run.raw_output().find("\x1b]0"), std::string::npos) << run.raw_output();
        EXPECT_NE(run.raw_output().find("?]0;owned??[2Jmenu.ans"), std::string::npos)
            << run.raw_output();
        const CapturedRun redirected = run_captured(args, {.cwd = dir.path()});
        EXPECT_TRUE(redirected.out.starts_with(name + ": 1 code to convert\n")) << redirected.out;
        if (args.size() == 3) {
            EXPECT_NE(redirected.out.find(name + ":1:1: @g -> %AB: \"@g\"\n"), std::string::npos);
        }
    }
}

TEST(LinuxTerminal, ControlBytesOfANameAreShownAsQuestionMarks) {
    TempDir dir;
    TerminalRun run({"-i", "\x1b[2J\x1b[31mred\n.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.wait_for_exit().code, 53);
    EXPECT_EQ(run.row_text(1), "mcidwex: ?[2J?[31mred?.ans: File not found");
    EXPECT_EQ(run.cell(1, 20).foreground, -1);
}

}  // namespace
}  // namespace mcidwex::testing
