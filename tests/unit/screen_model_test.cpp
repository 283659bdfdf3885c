/*
 * Drives a model of a text screen of 25 rows by 80 columns through its public calls and compares
 * cursor, cells and bell count with expected values. Rows and columns count from 1, and the cursor
 * may also stand in column 81, where a full row leaves it with the line end still to come. Each
 * entry of a table of cases gets new models, so no entry sees what another left. The last two
 * tests work by comparison instead: one model takes a combined call, a second takes the simpler
 * calls it stands for, and both screens must be equal. They therefore rely on the earlier tests
 * for what the simple calls do.
 */
#include "screen/screen_model.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fatal_error.h"
#include "screen/number_text.h"
#include "tests/support/same_screen.h"

namespace mcidwex {
namespace {

using testing::expect_same_screen;

// Trailing blanks are cut off, so blanks written at the end of a row look the same as cells never
// written. For a row of blanks only, find_last_not_of gives npos, npos + 1 wraps to 0 and the
// result is empty.
std::string row_text(const ScreenModel& m, int row) {
    std::string text;
    for (int c = 1; c <= ScreenModel::kColumns; ++c) text += static_cast<char>(m.cell(row, c).byte);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

struct Cursor {
    int row;
    int column;
};

// The checks are non-fatal: a wrong row still lets the column be checked, and a loop over cases
// goes on.
void expect_cursor(const ScreenModel& m, Cursor c) {
    EXPECT_EQ(m.cursor_row(), c.row);
    EXPECT_EQ(m.cursor_column(), c.column);
}

ScreenModel cleared() {
    ScreenModel m;
    m.clear_screen();
    return m;
}

// Colours from 16 up blink: 20 is 16 + 4, so the attribute is the blink bit 0x80 with colour 4,
// 0x84. The two opposite corners stand for the whole screen, row 25 included.
TEST(ScreenModel, ClearFillsWithBlanksInTheCurrentColourAndHomesTheCursor) {
    ScreenModel m;
    m.locate(10, 10);
    m.set_colour(20);  // blinking red
    m.clear_screen();
    expect_cursor(m, {1, 1});
    EXPECT_EQ(m.cell(25, 80), (Cell{' ', 0x84}));
    EXPECT_EQ(m.cell(1, 1), (Cell{' ', 0x84}));
}

// A text fits when start + length - 1 is at most 80. From column 60, 30 bytes would end in column
// 89, so they start on row 2 and leave the cursor in column 31; from column 51 they end in column
// 80 exactly.
TEST(ScreenModel, FitRuleMovesATextThatDoesNotFitToTheNextRow) {
    struct Case {
        int start_column;
        std::size_t length;
        Cursor text_start;
        Cursor after;
    };
    for (const Case& c : {
             Case{60, 30, {2, 1}, {2, 31}},   // does not fit: next row
             Case{51, 30, {1, 51}, {1, 81}},  // fits exactly: column 81 after it
             Case{1, 85, {1, 1}, {2, 6}},     // longer than a row from column 1: wraps
             Case{80, 1, {1, 80}, {1, 81}},
             Case{80, 2, {2, 1}, {2, 3}},
         }) {
        ScreenModel m = cleared();
        m.locate(1, c.start_column);
        m.write_text(std::string(c.length, 'x'));
        EXPECT_EQ(m.cell(c.text_start.row, c.text_start.column).byte, 'x') << c.start_column;
        expect_cursor(m, c.after);
    }
}

TEST(ScreenModel, EmptyTextWritesNothingAndNeverEndsTheLine) {
    ScreenModel m = cleared();
    // Column 81 can be reached by writing but not by locate, which refuses it, so the test writes
    // one byte in column 80.
    m.locate(3, 81 - 1);
    m.write_text("x");
    m.write_text("");
    expect_cursor(m, {3, 81});
}

TEST(ScreenModel, LineEndAtColumn81IsASingleLineEnd) {
    ScreenModel m = cleared();
    m.write_text(std::string(80, 'a'));
    expect_cursor(m, {1, 81});
    // The full row has not ended its line yet; this call supplies that one line end. Had the 80th
    // byte already moved the cursor down, row 2 would be skipped.
    m.write_line("");
    expect_cursor(m, {2, 1});
    m.write_text("b");
    EXPECT_EQ(row_text(m, 2), "b");
}

TEST(ScreenModel, WritingAtColumn81ContinuesOnTheNextRow) {
    ScreenModel m = cleared();
    m.write_text(std::string(80, 'a'));
    m.write_text(std::string(1, 'b'));  // does not fit at 81: a line end first
    EXPECT_EQ(row_text(m, 2), "b");
}

TEST(ScreenModel, LineEndOnRows24And25ScrollsRows1To24AndKeepsRow25) {
    for (int row : {24, 25}) {
        ScreenModel m = cleared();
        m.write_line("top");
        m.write_line("second");
        m.locate(25, 1);
        m.write_text("status");
        // The colour changes only after the rows are written, so the 0x09 expected in row 24 shows
        // that the row scrolled in is filled with the colour current at the line end.
        m.set_colour(9);
        m.locate(row, 1);
        // On row 25 the text is empty so that "status" is not overwritten. The line end there
        // still scrolls the rows above and puts the cursor on row 24, not back on row 25.
        m.write_line(row == 24 ? "last" : "");
        EXPECT_EQ(row_text(m, 1), "second") << row;
        EXPECT_EQ(row_text(m, 25), "status") << row;
        EXPECT_EQ(m.cell(24, 1), (Cell{' ', 0x09})) << row;
        if (row == 24) {
            EXPECT_EQ(row_text(m, 23), "last");
        }
        expect_cursor(m, {24, 1});
    }
}

// Columns above 80 are reduced by whole rows: 107 - 80 = 27, so the cursor ends in column 27 after
// 26 blanks.
TEST(ScreenModel, TabToColumn) {
    struct Case {
        int from_column;
        int n;
        Cursor after;
        int blanks_from;  // first column of blanks written on the cursor's row
    };
    for (const Case& c : {
             Case{1, 28, {1, 28}, 1},
             Case{10, 10, {1, 10}, 0},
             Case{58, 15, {2, 15}, 1},  // left of the cursor: next row, 14 blanks
             Case{81, 15, {2, 15}, 1},  // from column 81: one line end only
             Case{5, 0, {2, 1}, 0},     // below 1 counts as 1
             Case{1, 81, {1, 1}, 0},    // wraps round to column 1
             Case{1, 107, {1, 27}, 1},
         }) {
        ScreenModel m = cleared();
        m.locate(1, 1);
        // Writing the filler, not locate, brings the cursor to the start column, because one case
        // starts in column 81: 80 bytes fill the row and leave it there.
        m.write_text(std::string(std::min(c.from_column - 1, 80), '#'));
        m.set_colour(4);
        m.tab_to_column(c.n);
        expect_cursor(m, c.after);
        // The value of blanks_from serves only as a flag here. Just the last blank, left of the
        // cursor, is checked; where no blanks are due that cell may hold filler.
        if (c.blanks_from > 0 && c.after.column > 1) {
            EXPECT_EQ(m.cell(c.after.row, c.after.column - 1), (Cell{' ', 0x04})) << c.n;
        }
    }
}

// All cases start in row 5, column 1. Tab stops are 8 columns apart: after "ab" the cursor is in
// column 3, the tab takes it to 9 and "c" to 10.
TEST(ScreenModel, ControlBytesAreActedOn) {
    struct Case {
        std::string text;
        Cursor after;
    };
    for (const Case& c : {
             Case{"ab\tc", {5, 10}},
             Case{"\t", {5, 9}},
             Case{"a\rb", {6, 2}},
             Case{"a\nb", {6, 2}},
             Case{"ab\x0b", {1, 1}},
             Case{"ab\x1c", {5, 4}},
             Case{"ab\x1d", {5, 2}},
             Case{"ab\x1e", {4, 3}},
             Case{"ab\x1f", {6, 3}},
             Case{"a\x0c", {1, 1}},
         }) {
        ScreenModel m = cleared();
        m.locate(5, 1);
        m.write_text(c.text);
        expect_cursor(m, c.after);
    }
}

TEST(ScreenModel, BellIsCountedAndOtherControlBytesShowAsGlyphs) {
    ScreenModel m = cleared();
    // The length is given because the text ends in a NUL byte, which would otherwise be left out.
    // The bell takes no cell, so the second byte lands in column 1.
    m.write_text(std::string("\x07\x08\x1b\x01\x00", 5));
    EXPECT_EQ(m.bells(), 1u);
    EXPECT_EQ(m.cell(1, 1).byte, 0x08);
    EXPECT_EQ(m.cell(1, 2).byte, 0x1b);
    EXPECT_EQ(m.cell(1, 3).byte, 0x01);
    EXPECT_EQ(m.cell(1, 4).byte, 0x00);
}

TEST(ScreenModel, CursorMovesStayOnTheScreen) {
    ScreenModel m = cleared();
    m.write_text("\x1e\x1d");
    expect_cursor(m, {1, 1});
    // Row 24 is the lowest row a cursor-down byte reaches; row 25 is entered through locate.
    m.locate(24, 80);
    m.write_text("\x1f");
    m.write_text("\x1c");
    expect_cursor(m, {24, 80});
}

TEST(ScreenModel, SetColourTakesBlinkAndRefusesAbove31) {
    ScreenModel m = cleared();
    m.set_colour(31);
    m.write_text("x");
    EXPECT_EQ(m.cell(1, 1), (Cell{'x', 0x8F}));
    EXPECT_TRUE(m.cell(1, 1).blink());
    m.set_colour(15);
    m.write_text("y");
    EXPECT_EQ(m.cell(1, 2), (Cell{'y', 0x0F}));
    // A try block is used because the error code is checked too, not just the exception's type.
    for (int bad : {32, 255, -1}) {
        try {
            m.set_colour(bad);
            ADD_FAILURE() << bad;
        } catch (const FatalError& e) {
            EXPECT_EQ(e.error(), Error::IllegalFunctionCall);
        }
    }
}

TEST(ScreenModel, LocateRefusesPlacesOffTheScreen) {
    ScreenModel m = cleared();
    m.locate(25, 80);
    expect_cursor(m, {25, 80});
    for (auto [row, column] : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}}) {
        EXPECT_THROW(m.locate(row, column), FatalError) << row << "," << column;
    }
    // A refused locate must leave the cursor where it was.
    expect_cursor(m, {25, 80});
}

// The one-step form must leave exactly what the five operations leave, whatever it is given.
TEST(ScreenModel, LabelledNumberEqualsItsFiveOperations) {
    struct Case {
        int row, column, label_colour;
        std::string label;
        int number_colour;
        std::string number;
    };
    for (const Case& c : {
             Case{6, 40, 9, "MCI Codes Converted:", 15, " 1 "},
             Case{7, 40, 9, "MCI Codes Converted:", 15, " 1.677722E+07 "},
             Case{24, 40, 9, "MCI Codes Converted:", 15, " 12 "},  // the line end scrolls
             Case{25, 1, 20, "label", 31, " 3 "},
             Case{6, 70, 9, "MCI Codes Converted:", 15, " 1 "},    // the label wraps
             Case{6, 60, 9, "MCI Codes Converted:", 15, " 123 "},  // the number moves down
             Case{6, 40, 9, "tab\there", 15, " 1 "},
             Case{6, 40, 9, "", 15, " 1 "},
         }) {
        ScreenModel one_step = cleared();
        ScreenModel five_steps = cleared();
        // The starting colour 3 appears in no case, so a label written before its own colour is
        // set would show.
        for (ScreenModel* m : {&one_step, &five_steps}) {
            m->write_line("some text");
            m->set_colour(3);
        }
        // The second round meets a screen that already holds the first round's line, damaged by
        // the "XY" below, so a shortcut that trusts its earlier output would fail.
        for (int repeat = 0; repeat < 2; ++repeat) {
            one_step.write_labelled_number(c.row, c.column, c.label_colour, c.label,
                                           c.number_colour, c.number);
            five_steps.locate(c.row, c.column);
            five_steps.set_colour(c.label_colour);
            five_steps.write_text(c.label);
            five_steps.set_colour(c.number_colour);
            five_steps.write_line(c.number);
            SCOPED_TRACE(c.label + c.number);
            expect_same_screen(one_step, five_steps);
            // Something else overwrites part of the label before the next update.
            for (ScreenModel* m : {&one_step, &five_steps}) {
                m->locate(c.row, c.column);
                m->write_text("XY");
            }
        }
    }
}

// The batched counts leave what writing each count leaves, also when something else has
// written over the count's cells before (so the tail of a longer text has to be written
// again), and where the line does not stay in place (it scrolls, or the count moves down).
TEST(ScreenModel, LabelledCountsEqualOneLabelledNumberPerCount) {
    struct Case {
        int row, column;
        std::string label;
        std::uint64_t first, last;
    };
    const std::string label = "MCI Codes Converted:";
    for (const Case& c : {
             Case{6, 40, label, 1, 1},
             Case{6, 40, label, 9999990, 10000003},
             Case{6, 40, label, 10000002, 10000003},
             Case{6, 40, label, 10000090, 10000097},
             Case{6, 40, label, 10000990, 10001003},
             Case{7, 40, label, 16777210, 16777230},
             Case{6, 40, "", 95, 105},
             Case{24, 40, label, 9999998, 10000001},
             Case{25, 40, label, 98, 101},
             Case{6, 52, label, 9999998, 10000006},
             Case{6, 40, "tab\there", 98, 101},
         }) {
        ScreenModel batched = cleared();
        ScreenModel one_by_one = cleared();
        for (ScreenModel* m : {&batched, &one_by_one}) {
            // The 24th line end scrolls, so row 1 then shows "row 2", row 23 shows "row 24" and
            // row 24 is blank.
            for (int r = 1; r <= 24; ++r) m->write_line("row " + std::to_string(r));
            m->locate(c.row, 40);
            // Fills columns 40 to 79 of the count's row, so anything the batched form fails to
            // write shows up as a leftover '#'.
            m->write_text(std::string(40, '#'));
        }
        // Both ends of the range are included. The screens are compared only after the last count,
        // so the batched form is free in what it shows between.
        batched.write_labelled_counts(c.row, c.column, 9, c.label, 15, c.first, c.last);
        float counter = static_cast<float>(c.first);
        // The integer n ends the loop because the float cannot: at 16777216 adding 1.0f rounds
        // back to 16777216, so in the case up to 16777230 the text stays the same from there on.
        // The batched form must repeat this standstill.
        for (std::uint64_t n = c.first; n <= c.last; ++n, counter += 1.0f) {
            one_by_one.write_labelled_number(c.row, c.column, 9, c.label, 15, number_text(counter));
        }
        SCOPED_TRACE(std::to_string(c.row) + " " + std::to_string(c.first));
        expect_same_screen(batched, one_by_one);
    }
}

}  // namespace
}  // namespace mcidwex
