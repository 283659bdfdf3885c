/*
 * Turns the options into the backup's name and the rules for replacing a file, and turns what the
 * replacement meets into words for the user. A failure keeps its number and at most gets a clearer
 * text, while findings that do not stop the conversion are joined into one warning. The done flag
 * only switches the wording between what has happened and what would happen, so both tellings rest
 * on the same tests.
 */
#include "linux_cli/in_place_checks.h"

#include <limits.h>

#include "base/error_sites.h"
#include "base/explained_failure.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;

// At most this many left files are named; the others are counted.
constexpr std::size_t kNamedLeftFiles = 3;

}  // namespace

std::string in_place_backup_name(const std::string& entry_name, const LinuxOptions& options) {
    // The length is counted in bytes, as NAME_MAX is: with 255 on Linux, a name of 251 bytes and a
    // suffix of 4 still fits, and a name of 252 fails.
    std::string backup_name = entry_name + options.backup_suffix;
    if (backup_name.size() > NAME_MAX) {
        fail_explained(Error::BadFileName, kSites.long_backup_name,
                       "its backup's name would be too long");
    }
    return backup_name;
}

// Three rules follow the options; clear_another_name is set whatever they say, which is why the
// warning has to tell of a cleared name.
ReplacementRules in_place_rules(const LinuxOptions& options) {
    return ReplacementRules{.replace_backup = options.replace_backup,
                            .allow_chown = options.allow_chown,
                            .keep_date = options.keep_date,
                            .clear_another_name = true};
}

// Starts from the general outcome and swaps only its text, and only for the two backup failures;
// any other error keeps its own words.
FileOutcome in_place_failure(const FatalError& error, const std::string& shown,
                             const LinuxOptions& options) {
    FileOutcome outcome = failure_outcome(error);
    if (FileReplacement::backup_leads_to_the_file(error)) {
        outcome.text = "its backup " + shown + options.backup_suffix +
                       " leads to the file itself (a link to it), left as it was";
    } else if (FileReplacement::refuses_existing_backup(error)) {
        outcome.text = "its backup " + shown + options.backup_suffix +
                       " already exists (--replace-backup replaces it)";
    }
    return outcome;
}

// For "art/MENU.ANS" and "MENU.ANS" this gives "art/", ready to put before another name of the
// same directory. A shown name that does not end in the entry's name gives an empty string, and
// the left files are then named without a directory.
std::string shown_directory_of(const std::string& shown, const std::string& entry_name) {
    if (!shown.ends_with(entry_name)) return "";
    return shown.substr(0, shown.size() - entry_name.size());
}

std::string in_place_warning(const FileReplacement::Findings& found, const std::string& shown,
                             const std::string& shown_directory, const LinuxOptions& options,
                             bool done) {
    std::string text;
    if (found.clears_another_name) {
        text = "its backup " + shown + options.backup_suffix + (done ? " was" : " is") +
               " another name of the file itself (as a killed run leaves it), " +
               (done ? "removed" : "to be removed") + " before converting";
        const std::vector<std::string>& left = found.left_new_files;
        if (!left.empty()) {
            text += left.size() == 1 ? "; left as it is: " : "; left as they are: ";
            // Of five left files, three are named and " and 2 more" follows; with exactly three no
            // count is added.
            for (std::size_t i = 0; i < left.size() && i < kNamedLeftFiles; ++i) {
                if (i > 0) text += ", ";
                text += shown_directory + left[i];
            }
            if (left.size() > kNamedLeftFiles) {
                text += " and " + std::to_string(left.size() - kNamedLeftFiles) + " more";
            }
            text += left.size() == 1 ? " (a killed run's new file, or another run's)"
                                     : " (a killed run's new files, or another run's)";
        }
    }
    if (!found.owner_and_group_kept) {
        if (!text.empty()) text += "; ";
        text += done ? "converted with your owner and group: the original's could not be kept"
                     : "to be converted with your owner and group: the original's cannot be "
                       "kept";
    }
    return text;
}

std::string in_place_warning(const FileReplacement::Findings& found, const BatchItem& item,
                             const std::string& entry_name, const LinuxOptions& options,
                             bool done) {
    // Tests the same two findings that the longer overload words. A finding added there must be
    // added here too, or it would be dropped in silence.
    if (!found.clears_another_name && found.owner_and_group_kept) return "";
    const std::string shown = item.shown_name();
    return in_place_warning(found, shown, shown_directory_of(shown, entry_name), options, done);
}

}  // namespace mcidwex
