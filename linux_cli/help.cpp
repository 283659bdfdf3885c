/*
 * Builds the help text and the version line and hands them to the caller. The help is a fixed
 * head, one entry for each row of the option table in the table's order, and a fixed tail, so an
 * option added to the table appears here without a change to this code. The entries are set in two
 * columns, the names on the left and the help from kHelpColumn on.
 */
#include "linux_cli/help.h"

#include "linux_cli/option_table.h"

namespace mcidwex {
namespace {

// Where the help of an option begins.
constexpr std::size_t kHelpColumn = 27;

// Ends with the heading of the option list, so the entries must follow it directly.
constexpr std::string_view kHead =
    "Usage: mcidwex FILE\n"
    "  or:  mcidwex INPUT OUTPUT\n"
    "  or:  mcidwex -i|--in-place[=SUFFIX] [OPTION]... [--] FILE|DIR...\n"
    "  or:  mcidwex --check [OPTION]... [--] FILE|DIR...\n"
    "  or:  mcidwex --restore[=SUFFIX] [--check] [OPTION]... [--] FILE|DIR...\n"
    "  or:  mcidwex -c|--stdout [--skip-in-word] [--skip-in-escape] [--] [FILE|-]\n"
    "Rewrite the Zalverin MCI codes of BBS screens from the 7-17 form (\"@g\") to the\n"
    "12-25 form (\"%AB\"), byte for byte. A trailing SAUCE record is kept as it is.\n"
    "\n"
    "The DOS command line (the first argument does not begin with \"-\"):\n"
    "  FILE               convert FILE, its old content kept under the BAK name\n"
    "                     (MENU.ANS -> MENU.BAK), on the program's own screen\n"
    "  INPUT OUTPUT       convert INPUT into OUTPUT (so \"mcidwex *.ans\" with two\n"
    "                     matches converts the first into the second; use -i)\n"
    "  /?, -? or nothing  show the usage screen\n"
    "A later word beginning with \"-\" is refused (give such a name as ./-x).\n"
    "\n"
    "The Linux command line (options first; names taken exactly as given):\n";

constexpr std::string_view kTail =
    "\n"
    "Symbolic links, devices, FIFOs and sockets are skipped with a message (inside\n"
    "a tree with -v only); a symbolic link on the way of a name is followed only\n"
    "when root or you own it. Ctrl-C finishes the files in progress, then stops; a\n"
    "second Ctrl-C stops at once, leaving those files as they were.\n"
    "\n"
    "Exit status: 0 when every file was converted or left as it was (skipped\n"
    "files included, unless --strict), 1 when --check found a file to convert,\n"
    "--restore left one alone or --strict met a skip, 2 for a usage error,\n"
    "otherwise the error number of the first file that failed (53 File not found,\n"
    "58 File already exists, 75 a directory without -r or access refused, ...).\n";

// "  -i, --in-place[=SUFFIX]  convert each FILE ...", its further lines below its first.
std::string option_lines(const OptionEntry& entry) {
    std::string line = "  ";
    if (entry.letter != 0) {
        line += '-';
        line += entry.letter;
        line += ", ";
    } else {
        line += "    ";
    }
    line += "--";
    line += entry.name;
    if (entry.value == OptionValue::Optional) line += '[';
    if (entry.value != OptionValue::None) {
        line += '=';
        line += entry.value_name;
    }
    if (entry.value == OptionValue::Optional) line += ']';
    // The help on the same line, or below it when the names leave no room.
    std::size_t width = line.size();
    // At least one blank must part the names from the help, so a width of exactly 27 already
    // breaks the line. For the entry shown above, 2 + 4 + 10 + 9 gives 25, and two blanks follow.
    // A width below the column also keeps the unsigned subtraction below from wrapping.
    if (width >= kHelpColumn) {
        line += '\n';
        width = 0;
    }
    line.append(kHelpColumn - width, ' ');
    for (std::string_view help = entry.help; !help.empty();) {
        // A help text must end in a newline: without one, find gives npos, adding 1 wraps it to 0,
        // and the loop would take nothing and never end.
        const std::size_t end = help.find('\n') + 1;
        line += help.substr(0, end);
        help.remove_prefix(end);
        if (!help.empty()) line.append(kHelpColumn, ' ');
    }
    return line;
}

}  // namespace

std::string help_text() {
    std::string text(kHead);
    for (const OptionEntry& entry : linux_option_table()) text += option_lines(entry);
    text += kTail;
    return text;
}

std::string_view version_text() {
    // MCIDWEX_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time; the view stays valid because literals live as long as the program.
    return "mcidwex " MCIDWEX_VERSION "\n";
}

}  // namespace mcidwex
