/*
 * Parses the arguments in two stages. A getopt_long loop goes through them from left to right,
 * storing plain settings in LinuxOptions and noting in Seen what can only be judged at the end,
 * such as conflicting modes or the first batch option. After the loop, help and version win over
 * the rest, --check and --restore are resolved into a mode, and check_combination() refuses what
 * does not fit together. Errors come back as a UsageError value; a malformed or unknown option
 * returns from inside the loop, before the later arguments are read.
 */
#include "linux_cli/options.h"

#include <getopt.h>

#include <charconv>
#include <optional>
#include <string_view>

#include "linux_cli/option_table.h"

namespace mcidwex {
namespace {

// getopt_long's long options, from the table.
std::vector<option> long_options() {
    std::vector<option> options;
    for (const OptionEntry& entry : linux_option_table()) {
        const int has_arg = entry.value == OptionValue::Required   ? required_argument
                            : entry.value == OptionValue::Optional ? optional_argument
                                                                   : no_argument;
        // A null flag makes getopt_long return the entry's code itself. The name is not copied: it
        // points into the table.
        options.push_back({entry.name, has_arg, nullptr, entry.code});
    }
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

// Leading "-": operands come back in order as code 1, so a lone "-" before "--" is seen, and
// the order does not depend on POSIXLY_CORRECT. The ":" after it: a missing value comes back
// as ":", not as an unknown option. A short option takes a value only where the long one must
// have one: -i takes no suffix (unlike sed's), so "-iq" is -i and -q; the suffix goes with
// --in-place=SUFFIX.
std::string short_options() {
    std::string letters = "-:";
    for (const OptionEntry& entry : linux_option_table()) {
        if (entry.letter == 0) continue;
        letters += entry.letter;
        if (entry.value == OptionValue::Required) letters += ':';
    }
    // With the table as it is: "-:icre:g:j:qvkh".
    return letters;
}

std::string unknown(std::string_view option) {
    return "unknown option '" + std::string(option) + "'";
}

// An unknown long option, an ambiguous abbreviation, or an argument for one that takes none.
std::string long_option_problem(std::string_view argument) {
    // Cuts out the name between the dashes and the "=": for "--jobs=4" find gives 6, so 4
    // characters, "jobs". Without "=" the length is npos - 2, which substr cuts down to the end of
    // the argument.
    const std::string_view name = argument.substr(2, argument.find('=') - 2);
    int matches = 0;
    std::string_view match;
    for (const OptionEntry& entry : linux_option_table()) {
        const std::string_view candidate = entry.name;
        if (candidate == name) {
            matches = 1;
            match = candidate;
            break;
        }
        if (candidate.starts_with(name)) {
            ++matches;
            match = candidate;
        }
    }
    if (matches > 1) return "option '--" + std::string(name) + "' is ambiguous";
    // One name fits, so the "=" was the trouble: "--quie=x" is reported as '--quiet' taking no
    // argument.
    if (matches == 1 && argument.find('=') != std::string_view::npos) {
        return "option '--" + std::string(match) + "' takes no argument";
    }

    return unknown(argument);
}

// What the loop notes for the checks after it. Conflicts are judged once the last argument is
// read, so "-c -i" and "-i -c" fail with the same message.
struct Seen {
    std::optional<LinuxMode> mode;
    bool mode_conflict = false;
    bool quiet = false;
    bool verbose = false;
    bool version = false;
    bool help = false;
    bool lone_dash = false;
    bool check = false;
    bool restore = false;
    bool filters = false;
    std::string batch_option;  // the first option only a batch of files heeds, for -c's refusal
};

// The same mode twice is fine, as in "-i -i". A conflict once noted stays, though the mode goes on
// to hold the latest choice.
void choose(Seen& seen, LinuxMode mode) {
    if (seen.mode && *seen.mode != mode) seen.mode_conflict = true;
    seen.mode = mode;
}

void batch_only(Seen& seen, const char* option) {
    if (seen.batch_option.empty()) seen.batch_option = option;
}

// "-j N": a whole number from 1 on.
std::optional<unsigned> job_count(std::string_view text) {
    unsigned n = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars takes no leading blank or sign here and reports a number too large for unsigned;
    // "4x" stops before the end. 0 is refused because options.jobs uses it for the default.
    if (problem != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
    return n;
}

// Returns the first problem found, or nothing. options.mode must already be set from seen.mode,
// since the tests read it; without a mode it still is Help, so a lone "-" is then reported as
// unknown before the missing mode is.
std::optional<std::string> check_combination(const Seen& seen, const LinuxOptions& options) {
    if (seen.mode_conflict) return "choose one of -i, --check, -c and --restore";
    if (seen.lone_dash && options.mode != LinuxMode::Stdout) return unknown("-");
    if (!seen.mode) return "missing -i, --check, -c or --restore";
    if (seen.quiet && seen.verbose) return "-q and -v cannot be combined";
    if (options.mode == LinuxMode::Stdout) {
        if (seen.quiet) return "option '-q' cannot be used with -c";
        if (seen.verbose) return "option '-v' cannot be used with -c";
        if (!seen.batch_option.empty()) {
            return "option '" + seen.batch_option + "' cannot be used with -c";
        }
        if (options.files.size() > 1) return "-c takes at most one FILE";
        return std::nullopt;
    }
    if (seen.filters && !options.recursive) return "-e and -g choose among the files -r finds";
    if (options.files.empty()) return "no FILE given";
    // An empty suffix, as from "--in-place=", would give the backup the file's own name; a "/"
    // would turn the name into a path through a directory.
    if (options.backup_suffix.empty()) return "the backup suffix must not be empty";
    if (options.backup_suffix.find('/') != std::string::npos) {
        return "the backup suffix '" + options.backup_suffix + "' must not hold a '/'";
    }
    return std::nullopt;
}

}  // namespace

// getopt_long keeps its position and results in globals (optind, optarg, optopt), so two calls
// must not overlap.
std::variant<LinuxOptions, UsageError> parse_linux_options(
    const std::vector<std::string>& arguments) {
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.emplace_back("mcidwex");
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers are taken once storage is complete, as growing it could move the strings;
    // getopt_long wants char*, which the const arguments cannot give.
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    const std::vector<option> long_names = long_options();
    const std::string letters = short_options();
    LinuxOptions options;
    Seen seen;
    opterr = 0;  // the messages are ours
    optind = 0;  // a full new start of the parser
    for (;;) {
        const int c = getopt_long(argc, argv.data(), letters.c_str(), long_names.data(), nullptr);
        if (c == -1) break;
        switch (c) {
            case 1:
                if (std::string_view(optarg) == "-") seen.lone_dash = true;
                options.files.emplace_back(optarg);
                break;
            case 'i':
            case kInPlace:
                choose(seen, LinuxMode::InPlace);
                // Null for -i and for --in-place without "=": the default, or a suffix given
                // earlier, stays.
                if (optarg != nullptr) options.backup_suffix = optarg;
                break;
            case kCheck:
                // Made a mode only after the loop, because together with --restore it asks for a
                // dry run.
                seen.check = true;
                break;
            case kRestore:
                seen.restore = true;
                if (optarg != nullptr) options.backup_suffix = optarg;
                break;
            case 'c':
            case kStdout:
                choose(seen, LinuxMode::Stdout);
                break;
            case 'q':
            case kQuiet:
                seen.quiet = true;
                break;
            case 'v':
            case kVerbose:
                seen.verbose = true;
                break;
            case kForce:
                options.binary = options.with_backups = options.replace_backup = true;
                batch_only(seen, "--force");
                break;
            case kBinary:
                options.binary = true;
                batch_only(seen, "--binary");
                break;
            case kWithBackups:
                options.with_backups = true;
                batch_only(seen, "--with-backups");
                break;
            case kReplaceBackup:
                options.replace_backup = true;
                batch_only(seen, "--replace-backup");
                break;
            case kSkipInWord:
                // Not batch_only: -c converts too, so it accepts this option and the next.
                options.skip_in_word = true;
                break;
            case kSkipInEscape:
                options.skip_in_escape = true;
                break;
            case kStrict:
                options.strict = true;
                batch_only(seen, "--strict");
                break;
            case 'r':
            case kRecursive:
                options.recursive = true;
                batch_only(seen, "-r");
                break;
            case kCrossFileSystems:
                options.cross_file_systems = true;
                batch_only(seen, "--cross-file-systems");
                break;
            case 'e':
            case kExt:
                options.extensions.emplace_back(optarg);
                seen.filters = true;
                batch_only(seen, "-e");
                break;
            case 'g':
            case kGlob:
                options.globs.emplace_back(optarg);
                seen.filters = true;
                batch_only(seen, "-g");
                break;
            case 'j':
            case kJobs: {
                const auto jobs = job_count(optarg);
                // Returns at once, so "-j 0 --help" is an error and does not show the help.
                if (!jobs)
                    return UsageError{"invalid number of jobs '" + std::string(optarg) + "'"};
                options.jobs = *jobs;
                batch_only(seen, "-j");
                break;
            }
            case kVersion:
                seen.version = true;
                break;
            case kAllowChown:
                options.allow_chown = true;
                batch_only(seen, "--allow-chown");
                break;
            case 'k':
            case kKeepDate:
                options.keep_date = true;
                batch_only(seen, "--keep-date");
                break;
            case 'h':
            case kHelp:
                seen.help = true;
                break;
            default:
                if (c == ':') {
                    // optopt holds the letter of a short option or the code of a long one, and the
                    // codes start at kInPlace. For "--ext" at the end, argv[optind - 1] is the
                    // argument just read, as the user typed it.
                    const std::string option = optopt < kInPlace
                                                   ? "-" + std::string(1, static_cast<char>(optopt))
                                                   : std::string(argv[optind - 1]);
                    return UsageError{"option '" + option + "' requires an argument"};
                }
                // 0 stands for an unknown or ambiguous long option, a table code for one given an
                // unwanted argument; otherwise it is a short letter, and in "-ix" the x alone is
                // named.
                if (optopt == 0 || optopt >= kInPlace) {
                    return UsageError{long_option_problem(argv[optind - 1])};
                }
                return UsageError{unknown(std::string("-") + static_cast<char>(optopt))};
        }
    }
    // After "--" every argument is a name, "-" included.
    for (int i = optind; i < argc; ++i) options.files.emplace_back(argv[i]);

    // Ahead of the combination checks, so "--help -i -c" still shows the help.
    if (seen.help) {
        options.mode = LinuxMode::Help;
        return options;
    }
    if (seen.version) {
        options.mode = LinuxMode::Version;
        return options;
    }
    // "--check --restore" is one mode, not a conflict; "-i --check" goes through choose() as two
    // modes and is one.
    if (seen.restore) {
        choose(seen, LinuxMode::Restore);
        options.restore_dry_run = seen.check;
    } else if (seen.check) {
        choose(seen, LinuxMode::Check);
    }
    if (seen.mode) options.mode = *seen.mode;
    if (auto problem = check_combination(seen, options)) return UsageError{*problem};
    if (seen.quiet) options.verbosity = Verbosity::Quiet;
    if (seen.verbose) options.verbosity = Verbosity::Verbose;
    return options;
}

}  // namespace mcidwex
