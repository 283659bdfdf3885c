/*
 * Supplies the option rows that the parser and the help text are built from. The rows are
 * constants with static storage, and the accessor hands out a view of them, not a copy. Parsing
 * takes its codes, letters and value kinds from here, while what an option does is settled by the
 * switch in parse_linux_options(), so the two have to change together.
 */
#include "linux_cli/option_table.h"

namespace mcidwex {
namespace {

using enum OptionValue;

// A new row needs a case for its code, and for its letter if it has one, in parse_linux_options();
// without it the option ends in the default branch as a usage error. Its name also affects the
// abbreviations: "--vers" is unique, "--ver" fits both verbose and version, and a new name with
// the same beginning as an old one makes their shared part ambiguous.
constexpr OptionEntry kTable[] = {
    {kInPlace, 'i', "in-place", Optional, "SUFFIX",
     "convert each FILE in place, keeping its original as\n"
     "FILE followed by SUFFIX (default .bak); a file that\n"
     "would not change is left alone, and an existing\n"
     "backup is never replaced\n"},
    {kCheck, 0, "check", None, "",
     "change nothing: list each FILE that would change,\n"
     "with the number of codes to convert\n"},
    {kRestore, 0, "restore", Optional, "SUFFIX",
     "put back FILE's backup FILE+SUFFIX, only when it is\n"
     "this program's backup of FILE: converting it gives\n"
     "FILE's content; else leave both, saying why\n"},
    {kStdout, 'c', "stdout", None, "",
     "write the converted FILE (standard input when FILE\n"
     "is - or missing) to standard output, nothing else\n"},
    {kRecursive, 'r', "recursive", None, "",
     "walk each DIR: depth first, in byte order, never\n"
     "following a symbolic link inside it, staying on its\n"
     "file system; its backups are not taken as input\n"},
    {kCrossFileSystems, 0, "cross-file-systems", None, "",
     "with -r, also enter other file systems\n"},
    {kExt, 'e', "ext", Required, "EXT",
     "with -r, take only files ending in .EXT (case\n"
     "ignored; repeatable, any of them)\n"},
    {kGlob, 'g', "glob", Required, "GLOB",
     "with -r, take only base names matching GLOB; !GLOB\n"
     "leaves them out; the last glob that matches decides\n"},
    {kJobs, 'j', "jobs", Required, "N",
     "work on N files at once (default: one per CPU; at\n"
     "most 256, a larger N is taken as 256); lines and\n"
     "summary come in the order of the files\n"},
    {kQuiet, 'q', "quiet", None, "", "print nothing but the failures\n"},
    {kVerbose, 'v', "verbose", None, "",
     "also a line per file; with --check a line per code\n"
     "(FILE:LINE:COLUMN) with the text around it, marked\n"
     "inside a word or inside an escape sequence\n"},
    {kSkipInWord, 0, "skip-in-word", None, "",
     "leave the codes inside a word (user@Fexample.com)\n"},
    {kSkipInEscape, 0, "skip-in-escape", None, "",
     "leave the codes whose at sign ends an escape\n"
     "sequence (ESC[5@ inserts five blanks)\n"},
    {kStrict, 0, "strict", None, "", "a skipped file fails the run (status 1)\n"},
    {kBinary, 0, "binary", None, "", "also convert a binary file (a NUL byte in its text)\n"},
    // Not "--include-backups": no long option but --in-place may begin with "in", so that
    // "--in" stays its abbreviation.
    {kWithBackups, 0, "with-backups", None, "",
     "also take backups: names ending in SUFFIX (with -r\n"
     "in any case, and in .BAK)\n"},
    {kReplaceBackup, 0, "replace-backup", None, "", "replace an existing backup\n"},
    {kForce, 0, "force", None, "", "all three of the above\n"},
    {kAllowChown, 0, "allow-chown", None, "",
     "-i as a user who is not root: also convert a file\n"
     "whose owner or group cannot be kept, giving it\n"
     "yours (with a warning); else such a file fails\n"},
    {kKeepDate, 'k', "keep-date", None, "",
     "-i: the converted file keeps the original's\n"
     "modification time\n"},
    {kHelp, 'h', "help", None, "", "show this help and exit\n"},
    {kVersion, 0, "version", None, "", "show the version and exit\n"},
};

}  // namespace

// The span stays valid for the whole run, and so do the names in it, which long_options() passes
// on as bare pointers. It has no closing empty row; the parser adds the one getopt_long needs.
std::span<const OptionEntry> linux_option_table() {
    return kTable;
}

}  // namespace mcidwex
