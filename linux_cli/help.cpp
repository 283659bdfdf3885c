#include "linux_cli/help.h"

namespace mcidwex {

std::string_view help_text() {
    return "Usage: mcidwex FILE\n"
           "  or:  mcidwex INPUT OUTPUT\n"
           "  or:  mcidwex -i|--in-place[=SUFFIX] [-q|-v] [--force] [--allow-chown] [-k]\n"
           "               [--] FILE...\n"
           "  or:  mcidwex --check [-q|-v] [--force] [--] FILE...\n"
           "  or:  mcidwex -c|--stdout [--] [FILE|-]\n"
           "Rewrite the Zalverin MCI codes of BBS screens from the 7-17 form (\"@g\") to the\n"
           "12-25 form (\"%AB\"), byte for byte. A trailing SAUCE record is kept as it is.\n"
           "\n"
           "The DOS command line (the first argument does not begin with \"-\"):\n"
           "  FILE               convert FILE, its old content kept under the BAK name\n"
           "                     (MENU.ANS -> MENU.BAK), on the program's own screen\n"
           "  INPUT OUTPUT       convert INPUT into OUTPUT\n"
           "  /?, -? or nothing  show the usage screen\n"
           "\n"
           "The Linux command line (options first; names taken exactly as given):\n"
           "  -i, --in-place[=SUFFIX]  convert each FILE in place, keeping its original as\n"
           "                           FILE followed by SUFFIX (default .bak); a file that\n"
           "                           would not change is left alone, and an existing\n"
           "                           backup is never replaced\n"
           "      --check              change nothing: list each FILE that would change,\n"
           "                           with the number of codes to convert\n"
           "  -c, --stdout             write the converted FILE (standard input when FILE\n"
           "                           is - or missing) to standard output, nothing else\n"
           "  -q, --quiet              report only the files that failed\n"
           "  -v, --verbose            also a line per file; with --check a line per code\n"
           "                           (FILE:LINE:COLUMN), marked when inside a word\n"
           "      --force              also convert a binary file (a NUL byte in its text)\n"
           "                           or a file whose name ends in SUFFIX, and replace\n"
           "                           an existing backup\n"
           "      --allow-chown        -i as a user who is not root: also convert a file\n"
           "                           whose owner or group cannot be kept, giving it\n"
           "                           yours (with a warning); else such a file fails\n"
           "  -k, --keep-date          -i: the converted file keeps the original's\n"
           "                           modification time\n"
           "  -h, --help               show this help and exit\n"
           "      --version            show the version and exit\n"
           "\n"
           "Symbolic links, directories, devices, FIFOs and sockets are skipped with a\n"
           "message. Ctrl-C finishes the file in progress, then stops; a second Ctrl-C\n"
           "stops at once, leaving that file as it was.\n"
           "\n"
           "Exit status: 0 when every file was converted or left as it was (skipped\n"
           "files included), 1 when --check found a file to convert, 2 for a usage error,\n"
           "otherwise the error number of the first file that failed (53 File not found,\n"
           "58 File already exists, ...).\n";
}

std::string_view version_text() {
    return "mcidwex " MCIDWEX_VERSION "\n";
}

}  // namespace mcidwex
