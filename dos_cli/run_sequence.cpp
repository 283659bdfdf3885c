/*
 * Drives one whole run: the banner, the code table, the words of the command line, then the mode
 * they choose. The usage screen returns before the arguments are checked for blanks, so a leading
 * help switch is honoured even beside such an argument. One-file mode shows its Output line only
 * after prepare_backup has passed, two-file mode before convert_two_files starts. Errors leave
 * through fail, so reaching a later step means the earlier ones succeeded.
 */
#include "dos_cli/run_sequence.h"

#include "base/error_sites.h"
#include "base/fatal_error.h"
#include "core/code_table.h"
#include "dos_cli/command_tail.h"
#include "dos_cli/file_name.h"
#include "dos_cli/mode.h"
#include "dos_cli/one_file_mode.h"
#include "dos_cli/two_file_mode.h"
#include "dos_cli/usage_screen.h"

namespace mcidwex {
namespace {

constexpr int kBlue = 1;
constexpr int kLightBlue = 9;
constexpr int kWhite = 15;

constexpr std::string_view kNotice = "Rewrites @x MCI codes as %XX codes, byte for byte";
// Written from column 15, 66 characters end at column 80.
static_assert(kNotice.size() <= 66);

// Leaves the colour light blue on return, because prepare_backup writes "Backing up to: " without
// setting one first.
void write_converting_line(Console& console, const FileName& word) {
    console.set_colour(kLightBlue);
    console.write_text("   Converting: ");
    console.set_colour(kWhite);
    console.write_text(word.shown);
    console.set_colour(kLightBlue);
    console.write_text(" from ");
    console.set_colour(kWhite);
    console.write_text("7-17 ");
    console.set_colour(kLightBlue);
    console.write_text("(or earlier) to ");
    console.set_colour(kWhite);
    console.write_text("12-25 ");
    console.set_colour(kLightBlue);
    console.write_line("format,");
    console.set_colour(kLightBlue);
}

// Sets its own label colour, whatever the text before it used, and leaves white; an empty `shown`
// gives the bare label.
void write_output_line(Console& console, const FileName& output) {
    console.set_colour(kLightBlue);
    console.write_text("    Output to: ");
    console.set_colour(kWhite);
    console.write_line(output.shown);
}

// Clears the screen, so it must come before any other output of the run.
void write_banner(Console& console) {
    console.clear_screen();
    console.set_colour(kWhite);
    console.tab_to_column(28);
    console.write_text("MCI Dwex ");
    console.set_colour(kBlue);
    console.write_text("- ");
    console.set_colour(kWhite);
    // The original program's screen text, whatever the release (--version).
    console.write_line("Version 0.50\xE1");
    console.set_colour(kLightBlue);
    console.tab_to_column(22);
    console.write_text("Zalverin ");
    console.set_colour(kWhite);
    console.write_text("7-17 ");
    console.set_colour(kLightBlue);
    console.write_text("to ");
    console.set_colour(kWhite);
    console.write_text("12-25 ");
    console.set_colour(kLightBlue);
    console.write_text("MCI Converter");
    console.set_colour(kBlue);
    console.tab_to_column(15);
    console.write_line(kNotice);
    console.write_line("");
}

}  // namespace

void run_sequence(Console& console, const std::vector<std::string>& arguments) {
    write_banner(console);
    CodeTable table;
    table.load();
    const std::string tail = command_tail_from_arguments(arguments);
    const std::vector<FileName> words = split_command_tail(tail);
    const Mode mode = choose_mode(words);
    if (mode == Mode::Usage) {
        show_usage_screen(console);
        return;
    }
    // No DOS command line can carry a name with a blank, so splitting one would convert files
    // nobody named.
    if (holds_blank_or_empty_argument(arguments)) {
        fail(Error::BadFileName, kErrorSites.command_tail.blank_in_argument);
    }
    const FileName word1 = words.empty() ? FileName{} : words[0];
    if (mode == Mode::OneFile) {
        // The backup name is derived before the Converting line is drawn, so a word that yields
        // none ends the run with only the banner written.
        const OneFilePlan plan = prepare_one_file(word1);
        write_converting_line(console, word1);
        OneFileReplacement run = prepare_backup(plan, console);
        write_output_line(console, plan.word);
        convert_in_place(run, table, console);
        return;
    }
    write_converting_line(console, word1);
    if (mode == Mode::TooManyWords) {
        // Neither mode takes more than two names: the screen shows no output, nothing is opened.
        write_output_line(console, FileName{});
        console.flush();  // drawn before the report, as a two-file run draws it before opening
        fail(Error::BadFileNameOrNumber, kErrorSites.file_opening.too_many_words);
    }
    // Only TwoFile gets this far, so words[1] exists.
    write_output_line(console, words[1]);
    convert_two_files(words[0], words[1], table, console);
}

}  // namespace mcidwex
