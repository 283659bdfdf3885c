#pragma once

#include <string>
#include <variant>
#include <vector>

namespace mcidwex {

// The Linux command line's options (those of option_table.h), parsed with the C library's
// getopt_long, so clustered short options (-iq), --opt=value, unique abbreviations of long
// options and "--" work as users know them. Every argument that begins with "-" is an option
// until "--".

enum class LinuxMode { InPlace, Check, Stdout, Restore, Version, Help };
enum class Verbosity { Quiet, Normal, Verbose };

struct LinuxOptions {
    LinuxMode mode = LinuxMode::Help;
    std::string backup_suffix = ".bak";
    Verbosity verbosity = Verbosity::Normal;
    bool binary = false;          // convert a file with a NUL byte in its text
    bool with_backups = false;    // take a file whose name ends in the suffix as input
    bool replace_backup = false;  // replace an existing backup
    bool skip_in_word = false;    // leave the codes inside a word as they are
    bool skip_in_escape = false;  // leave the codes whose at sign ends an escape sequence
    bool strict = false;          // a skipped file fails the run
    bool recursive = false;
    bool cross_file_systems = false;      // the walk enters other file systems too
    bool restore_dry_run = false;         // --check --restore: say what a restore would do
    unsigned jobs = 0;                    // files converted at once; 0: one per online CPU
    std::vector<std::string> extensions;  // -e, as given
    std::vector<std::string> globs;       // -g, as given
    // -i by a user who is not root: a file whose owner or group cannot be kept is converted
    // all the same, with the user's own (else it fails).
    bool allow_chown = false;
    bool keep_date = false;  // -i: the converted file keeps the original's modification time
    // As given; for Stdout at most one, "-" or none meaning standard input.
    std::vector<std::string> files;
};

// What was wrong, for "mcidwex: MESSAGE" (exit status 2).
struct UsageError {
    std::string message;
};

std::variant<LinuxOptions, UsageError> parse_linux_options(
    const std::vector<std::string>& arguments);

}  // namespace mcidwex
