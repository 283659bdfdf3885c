/*
 * Draws a framed title and then the help text through the caller's console. Colour is console
 * state that holds until the next change, so each write depends on the colour call before it and
 * the order matters. The earlier colour is not put back: the console is left in the text colour.
 */
#include "dos_cli/usage_screen.h"

#include <string>

namespace mcidwex {
namespace {

constexpr int kBoxColumn = 27;
constexpr int kBorderColour = 1;
constexpr int kTitleColour = 15;
constexpr int kTextColour = 9;
constexpr int kExampleColour = 15;

// One border row, 26 characters: a corner, 24 of the code page 437 horizontal line and the other
// corner. Starting in column 27, it ends in column 52.
std::string box_border(char left, char right) {
    return std::string(1, left) + std::string(24, '\xC4') + std::string(1, right);
}

}  // namespace

void show_usage_screen(Console& console) {
    console.write_line("");
    console.set_colour(kBorderColour);
    console.tab_to_column(kBoxColumn);
    console.write_line(box_border('\xDA', '\xBF'));
    console.tab_to_column(kBoxColumn);
    console.write_text("\xB3 ");
    console.set_colour(kTitleColour);
    // 23 characters with the trailing space. With the two written before and the bar after, the
    // row is 26 wide, like the borders.
    console.write_text("How To Use This Thing: ");
    console.set_colour(kBorderColour);
    console.write_line("\xB3");
    console.tab_to_column(kBoxColumn);
    console.write_line(box_border('\xC0', '\xD9'));
    console.set_colour(kTextColour);
    console.write_line("");
    console.write_line("  For Quick Help, type:");
    console.set_colour(kExampleColour);
    console.write_line("  'MCIDwex -?, MCIDwex /?, or just MCIDwex'");
    console.write_line("");
    console.set_colour(kTextColour);
    console.write_line("  To Convert one file, type:");
    console.set_colour(kExampleColour);
    console.write_line("  'MCIDwex [path]FILENAME[.EXT]'");
    console.set_colour(kTextColour);
    console.write_line("  This will Back it up, and convert it.");
    console.write_line("");
    console.write_line("  To Convert one file, with an specified output file, type:");
    console.set_colour(kExampleColour);
    console.write_line("  'MCIDwex [path]INPUT[.EXT] [path]OUTPUT[.EXT]'");
    console.set_colour(kTextColour);
    console.write_line("  This will convert The File, and output the new one to OUTPUT.EXT.");
    console.write_line("");
}

}  // namespace mcidwex
