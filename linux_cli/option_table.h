#pragma once

#include <span>
#include <string_view>

namespace mcidwex {

// The Linux command line's options, each once: its names, its value and its lines of --help.
// getopt_long's options, the listing of --help and the bash completion are all made from this
// table, so none of them can know an option the others lack.

// What getopt_long returns for a long name: values of their own, above every character, so a
// '?' tells a long option given an argument it takes none of (its value in optopt) from an
// unknown short one (the letter).
enum OptionCode : int {
    kInPlace = 256,
    kCheck,
    kRestore,
    kStdout,
    kRecursive,
    kCrossFileSystems,
    kExt,
    kGlob,
    kJobs,
    kQuiet,
    kVerbose,
    kSkipInWord,
    kSkipInEscape,
    kStrict,
    kBinary,
    kWithBackups,
    kReplaceBackup,
    kForce,
    kAllowChown,
    kKeepDate,
    kHelp,
    kVersion,
};

enum class OptionValue {
    None,
    Required,  // --ext=EXT or --ext EXT, and the short form's -e EXT or -eEXT
    Optional,  // only as --in-place=SUFFIX: the short form takes none (-iq is -i and -q)
};

struct OptionEntry {
    OptionCode code;
    char letter;       // the short name, or 0
    const char* name;  // the long name, without its dashes
    OptionValue value;
    std::string_view value_name;  // SUFFIX, EXT, ...: what the value is
    std::string_view help;        // its lines in --help, each ended by a line feed
};

// In the order --help lists them.
std::span<const OptionEntry> linux_option_table();

}  // namespace mcidwex
