// What a real terminal emulator shows of a run, and the state the run leaves the terminal in.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>

#include "tests/integration/terminal_checks.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_run.h"

namespace mcidwex::testing {
namespace {

using namespace std::chrono_literals;

// Rows and columns count from 1, as in the cursor checks. The background must be colour 0 itself,
// not the terminal's default, so a cell the program never coloured fails here. The position goes
// into each message because a failure is reported at these lines, not at the caller's.
void expect_cell(const TerminalRun& t, int row, int column, char32_t glyph, int foreground) {
    const ScreenCell cell = t.cell(row, column);
    EXPECT_EQ(cell.glyph, glyph) << row << "," << column;
    EXPECT_EQ(cell.foreground, foreground) << row << "," << column;
    EXPECT_EQ(cell.background, 0) << row << "," << column;
}

TEST(Terminal, BannerReportLinesAndCountShowInTheirColours) {
    TempDir dir;
    std::string in;
    // Two codes a pass, so 5000 passes give the 10000 expected on row 6.
    for (int i = 0; i < 5000; ++i) in += "@g text @F ";
    dir.write("in.ans", in);
    TerminalRun t({"in.ans", "out.ans"}, {.cwd = dir.path()});
    const ExitStatus status = t.wait_for_exit();
    EXPECT_EQ(status.code, 0);

    // The 27 spaces put the M in column 28, the dash in 37 and the ß in 51, which are the cells
    // checked next.
    EXPECT_EQ(t.row_text(1), std::string(27, ' ') + "MCI Dwex - Version 0.50ß");
    expect_cell(t, 1, 28, U'M', 15);
    expect_cell(t, 1, 37, U'-', 1);
    expect_cell(t, 1, 51, U'ß', 15);
    EXPECT_EQ(t.row_text(2), std::string(21, ' ') + "Zalverin 7-17 to 12-25 MCI Converter");
    expect_cell(t, 2, 22, U'Z', 9);
    expect_cell(t, 2, 31, U'7', 15);
    expect_cell(t, 2, 36, U't', 9);
    expect_cell(t, 2, 39, U'1', 15);
    expect_cell(t, 2, 45, U'M', 9);
    expect_cell(t, 3, 15, U'R', 1);
    EXPECT_EQ(t.row_text(4), "");

    EXPECT_EQ(t.row_text(5), "   Converting: IN.ANS from 7-17 (or earlier) to 12-25 format,");
    expect_cell(t, 5, 4, U'C', 9);
    expect_cell(t, 5, 16, U'I', 15);
    // The 22 characters up to OUT.ANS and 17 spaces fill 39 columns, so the count's label starts
    // in column 40 and its first digit stands in column 61.
    EXPECT_EQ(t.row_text(6),
              "    Output to: OUT.ANS" + std::string(17, ' ') + "MCI Codes Converted: 10000");
    expect_cell(t, 6, 40, U'M', 9);
    expect_cell(t, 6, 61, U'1', 15);
    EXPECT_EQ(t.cursor_row(), 7);
    EXPECT_EQ(t.cursor_column(), 1);
    expect_restored(t);
    EXPECT_EQ(dir.read("out.ans"), reference_convert(in).out);
}

// The backup line takes row 6 here, which moves the output line and its count down to row 7. The
// count keeps its column: MENU.ANS is one character longer than OUT.ANS, so one space fewer
// follows.
TEST(Terminal, OneFileModeShowsThreeReportRowsAndTheCountOnRow7) {
    TempDir dir;
    dir.write("menu.ans", "@g@F@!");
    TerminalRun t({"menu.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(t.wait_for_exit().code, 0);
    EXPECT_EQ(t.row_text(5), "   Converting: MENU.ANS from 7-17 (or earlier) to 12-25 format,");
    EXPECT_EQ(t.row_text(6), "Backing up to: MENU.BAK");
    expect_cell(t, 6, 1, U'B', 9);
    expect_cell(t, 6, 16, U'M', 15);
    EXPECT_EQ(t.row_text(7),
              "    Output to: MENU.ANS" + std::string(16, ' ') + "MCI Codes Converted: 3");
    expect_cell(t, 7, 40, U'M', 9);
    expect_cell(t, 7, 61, U'3', 15);
}

TEST(Terminal, CodePageGlyphsAndNoEscapeReachesTheTerminal) {
    TempDir dir;
    // A control byte, two code page line-drawing bytes and a complete colour sequence. Each byte
    // must come out as one visible glyph, the escape byte as an arrow.
    const std::string name = "\x01\xda\xc4\x1b[31mx";
    TerminalRun t({name, "out"}, {.cwd = dir.path()});
    ASSERT_TRUE(t.wait_for_text(10, "Hit any key"));
    answer_prompt(t);
    EXPECT_EQ(t.wait_for_exit().code, 64);
    EXPECT_TRUE(t.row_text(5).starts_with("   Converting: ☺┌─←[31MX from")) << t.row_text(5);
    // The name's nine bytes fill columns 16 to 24, all in the colour of a file name; had the
    // terminal obeyed the sequence, the cells after it would differ.
    for (int column = 16; column <= 24; ++column) EXPECT_EQ(t.cell(5, column).foreground, 15);
    // Names are shown in capitals, so an escape byte let through would be followed by a capital M.
    EXPECT_EQ(t.raw_output().find("\x1b[31M"), std::string::npos);
    EXPECT_FALSE(dir.exists("out"));
}

TEST(Terminal, FatalReportWaitsForAKeyWhenBothEndsAreTerminals) {
    TempDir dir;
    TerminalRun t({"nosuch", "out"}, {.cwd = dir.path()});
    ASSERT_TRUE(t.wait_for_text(10, "Hit any key to return to system"));
    // The comparison stops before the address, so this test does not depend on its value.
    EXPECT_TRUE(t.row_text(8).starts_with("File not found in module ZOR2     at address "));
    ASSERT_TRUE(t.wait_until_reading_keys());
    // With WNOHANG, waitpid returns 0 only while the child is still running. The check comes after
    // the program has begun reading keys, when nothing but a key should end it.
    EXPECT_EQ(::waitpid(t.pid(), nullptr, WNOHANG), 0) << "ended without a key";
    answer_prompt(t);
    EXPECT_EQ(t.wait_for_exit().code, 53);
    EXPECT_EQ(t.cursor_row(), 11);
    EXPECT_EQ(t.cursor_column(), 1);
    expect_restored(t);
}

// Two words at most name an input and an output. With a third, the output name stays blank, and
// the run ends before it creates a file.
TEST(Terminal, TooManyWordsShowTheFirstAsInputNoOutputAndTheReport) {
    TempDir dir;
    TerminalRun t({"a", "b", "c"}, {.cwd = dir.path()});
    ASSERT_TRUE(t.wait_for_text(10, "Hit any key to return to system"));
    EXPECT_EQ(t.row_text(5), "   Converting: A from 7-17 (or earlier) to 12-25 format,");
    EXPECT_EQ(t.row_text(6), "    Output to:");
    EXPECT_EQ(t.row_text(7), "");
    EXPECT_EQ(t.row_text(8), "Bad file name or number in module ZOR2     at address 0101:0010");
    answer_prompt(t);
    EXPECT_EQ(t.wait_for_exit().code, 52);
    expect_restored(t);
    EXPECT_TRUE(dir.snapshot().empty());
}

TEST(Terminal, KeysTypedDuringTheRunAreNotEchoedAndDoNotAnswerThePrompt) {
    TempDir dir;
    HeldInput input(dir / "fifo");
    // Every write to /dev/full fails for lack of space, so the run reaches its fatal report while
    // the FIFO is still open, without needing the end of the input.
    TerminalRun t({"fifo", "/dev/full"}, {.cwd = dir.path()});
    ASSERT_TRUE(t.wait_for_text(6, "Output to:"));
    t.type("abc");
    // The keys must be in the terminal's queue before the input that brings on the failure;
    // otherwise they might arrive at the prompt and count as an answer.
    t.let_terminal_handle_typing();
    input.write("@g");
    ASSERT_TRUE(t.wait_for_text(10, "Hit any key to return to system"));
    EXPECT_TRUE(t.row_text(8).starts_with("Disk full in module ZOR2"));
    EXPECT_EQ(t.raw_output().find("abc"), std::string::npos);
    ASSERT_TRUE(t.wait_until_reading_keys());
    EXPECT_EQ(::waitpid(t.pid(), nullptr, WNOHANG), 0) << "a key typed ahead answered the prompt";
    answer_prompt(t);
    EXPECT_EQ(t.wait_for_exit().code, 61);
    expect_restored(t);
}

// No key is typed in this test, so the run has to end by itself.
TEST(Terminal, NoKeyWaitWhenStandardInputIsNotATerminal) {
    TempDir dir;
    TerminalRun t({"nosuch", "out"}, {.cwd = dir.path(), .stdin_not_terminal = true});
    EXPECT_EQ(t.wait_for_exit().code, 53);
    EXPECT_EQ(t.raw_output().find("Hit any key"), std::string::npos);
    expect_restored(t);
}

TEST(Terminal, A25CharacterNameEndsTheConvertingLineAtColumn80) {
    TempDir dir;
    const std::string name(25, 'n');
    dir.write(name, "@g");
    TerminalRun t({name, "out"}, {.cwd = dir.path()});
    EXPECT_EQ(t.wait_for_exit().code, 0);
    EXPECT_EQ(t.cell(5, 80).glyph, U',');
    EXPECT_EQ(t.row_text(6).substr(0, 18), "    Output to: OUT");
    EXPECT_EQ(t.cell(6, 40).glyph, U'M');
}

// A bell byte in a name is shown by sounding the bell each time it is written: here on the
// Converting line and the backup line, before the name is refused.
TEST(Terminal, EveryBellByteWrittenSoundsTheBell) {
    TempDir dir;
    TerminalRun t({"ME\aNU.ANS"}, {.cwd = dir.path(), .stdin_not_terminal = true});
    EXPECT_EQ(t.wait_for_exit().code, 64);
    EXPECT_EQ(t.row_text(5).substr(0, 23), "   Converting: MENU.ANS");
    EXPECT_EQ(t.row_text(6), "Backing up to: MENU.BAK");
    // One bell for each of the two lines that carry the name. The bell takes no cell, which is why
    // the rows read MENU.
    EXPECT_EQ(std::count(t.raw_output().begin(), t.raw_output().end(), '\a'), 2);
    EXPECT_TRUE(dir.snapshot().empty());
}

TEST(Terminal, AMillionUpdatesCostFewTerminalBytes) {
    TempDir dir;
    // Each pair of at signs is one code, so two million of them count as one million.
    dir.write("in.ans", std::string(2'000'000, '@'));
    TerminalRun t({"in.ans", "out.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(t.wait_for_exit(60s).code, 0);
    EXPECT_EQ(t.row_text(6),
              "    Output to: OUT.ANS" + std::string(17, ' ') + "MCI Codes Converted: 1000000");
    // Each refresh rewrites the changed digits only; a write per update would be 25 MB.
    EXPECT_LT(t.raw_output().size(), 400'000u);
}

TEST(Terminal, ASmallerTerminalClipsAndNeverWraps) {
    TempDir dir;
    dir.write("in", "@g");
    // 20 rows of 40 columns. Row 1 keeps 13 characters after its 27 spaces, and of the count on
    // row 6 only the M in column 40 remains. A wrapped line would also move the cursor below row
    // 7.
    TerminalRun t({"in", "out"}, {.cwd = dir.path()}, 20, 40);
    EXPECT_EQ(t.wait_for_exit().code, 0);
    EXPECT_EQ(t.row_text(1), std::string(27, ' ') + "MCI Dwex - Ve");
    EXPECT_EQ(t.row_text(2), std::string(21, ' ') + "Zalverin 7-17 to 12");
    EXPECT_EQ(t.row_text(3), std::string(14, ' ') + "Rewrites @x MCI codes as %");
    EXPECT_EQ(t.row_text(6), "    Output to: OUT" + std::string(21, ' ') + "M");
    EXPECT_EQ(t.cursor_row(), 7);
}

TEST(Terminal, ColourSettingsFromTheEnvironment) {
    TempDir dir;
    {
        TerminalRun t({}, {.cwd = dir.path(), .env = {{"NO_COLOR", "1"}}});
        EXPECT_EQ(t.wait_for_exit().code, 0);
        // A foreground of -1 is the terminal's default colour: the text is still drawn, but no
        // colour is set.
        EXPECT_EQ(t.cell(1, 28).foreground, -1);
        EXPECT_EQ(t.cell(1, 28).glyph, U'M');
    }
    {
        TerminalRun t({}, {.cwd = dir.path(), .env = {{"COLORTERM", "truecolor"}}});
        EXPECT_EQ(t.wait_for_exit().code, 0);
        const ScreenCell blue = t.cell(7, 27);  // box border, colour 1
        // The colour parts are compared only if the cell holds a direct colour rather than a
        // palette number.
        ASSERT_TRUE(blue.foreground_rgb);
        EXPECT_EQ(blue.red, 0);
        EXPECT_EQ(blue.green, 0);
        EXPECT_EQ(blue.blue, 0xAA);
    }
}

TEST(Terminal, UsageScreenBoxAndColours) {
    TempDir dir;
    TerminalRun t({"-?"}, {.cwd = dir.path()});
    EXPECT_EQ(t.wait_for_exit().code, 0);
    EXPECT_EQ(t.row_text(6), std::string(26, ' ') + "┌────────────────────────┐");
    EXPECT_EQ(t.row_text(7), std::string(26, ' ') + "│ How To Use This Thing: │");
    EXPECT_EQ(t.row_text(8), std::string(26, ' ') + "└────────────────────────┘");
    expect_cell(t, 6, 27, U'┌', 1);
    expect_cell(t, 6, 52, U'┐', 1);
    expect_cell(t, 7, 27, U'│', 1);
    // The space after the left border keeps the border's colour. The title's colour starts in
    // column 29 and includes the space before the right border.
    expect_cell(t, 7, 28, U' ', 1);
    for (int column = 29; column <= 51; ++column) EXPECT_EQ(t.cell(7, column).foreground, 15);
    expect_cell(t, 7, 52, U'│', 1);
    expect_cell(t, 8, 27, U'└', 1);
    expect_cell(t, 8, 52, U'┘', 1);
    expect_cell(t, 10, 3, U'F', 9);
    expect_cell(t, 11, 3, U'\'', 15);
    expect_cell(t, 13, 3, U'T', 9);
    expect_cell(t, 14, 3, U'\'', 15);
    expect_cell(t, 19, 3, U'T', 9);
    EXPECT_EQ(t.cursor_row(), 21);
    EXPECT_EQ(t.cursor_column(), 1);
    expect_restored(t);
}

TEST(Terminal, DumbTerminalGetsPlainLinesWithGlyphs) {
    TempDir dir;
    TerminalRun t({"\x01x", "out"},
                  {.cwd = dir.path(), .env = {{"TERM", "dumb"}}, .stdin_not_terminal = true});
    EXPECT_EQ(t.wait_for_exit().code, 64);
    // A dumb terminal gets no control sequences, so the checks read the raw bytes instead of
    // screen cells. The control byte in the name must still appear as its glyph.
    EXPECT_EQ(t.raw_output().find("\x1b["), std::string::npos);
    EXPECT_NE(t.raw_output().find("Converting: ☺X from"), std::string::npos);
}

}  // namespace
}  // namespace mcidwex::testing
