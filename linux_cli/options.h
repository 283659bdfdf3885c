#pragma once

#include <string>
#include <variant>
#include <vector>

namespace mcidwex {

// The Linux command line's options, parsed with the C library's getopt_long, so clustered
// short options (-iq), --opt=value, unique abbreviations of long options and "--" work as
// users know them. Every argument that begins with "-" is an option until "--".

enum class LinuxMode { InPlace, Check, Stdout, Version, Help };
enum class Verbosity { Quiet, Normal, Verbose };

struct LinuxOptions {
    LinuxMode mode = LinuxMode::Help;
    std::string backup_suffix = ".bak";
    Verbosity verbosity = Verbosity::Normal;
    bool force = false;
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
