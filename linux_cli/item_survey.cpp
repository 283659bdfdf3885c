/*
 * Decides what becomes of a batch item around its survey. Items that are no file to open get an
 * outcome from their kind alone; the others are surveyed, either by the name given or through the
 * directory the walk holds. What a survey then shows is turned into an outcome: a name left alone
 * because of who owns its directory, a skip, or a failure. An empty optional means that nothing
 * here settles the item and the caller goes on with it.
 */
#include "linux_cli/item_survey.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/explained_failure.h"
#include "base/same_file.h"

namespace mcidwex {
namespace {

FileOutcome walk_skip(std::string_view text) {
    FileOutcome outcome;
    outcome.kind = FileOutcome::Kind::Skipped;
    outcome.text = text;
    outcome.verbose_only = true;
    return outcome;
}

}  // namespace

// A Failed item carries its own error and words and is not marked verbose_only here, unlike the
// other kinds settled below. Named and Found give no outcome, as they are the kinds to be
// surveyed.
std::optional<FileOutcome> outcome_without_survey(const BatchItem& item) {
    switch (item.kind) {
        case BatchItem::Kind::Link:
            return walk_skip(skip_text(SkipReason::SymbolicLink, {}, 0));
        case BatchItem::Kind::Special:
            return walk_skip(skip_text(SkipReason::NotRegular, {}, 0));
        case BatchItem::Kind::OtherFileSystem: {
            FileOutcome outcome;
            outcome.kind = FileOutcome::Kind::Note;
            outcome.text = "is on another file system, not entered";
            outcome.verbose_only = true;
            return outcome;
        }
        case BatchItem::Kind::Note: {
            FileOutcome outcome;
            outcome.kind = FileOutcome::Kind::Note;
            outcome.text = item.explanation;
            outcome.verbose_only = true;
            return outcome;
        }
        case BatchItem::Kind::Failed: {
            FileOutcome outcome;
            outcome.kind = FileOutcome::Kind::Failed;
            outcome.number = static_cast<int>(item.error);
            outcome.text = item.explanation;
            return outcome;
        }
        case BatchItem::Kind::Named:
        case BatchItem::Kind::Found:
            break;
    }
    return std::nullopt;
}

Survey survey_item(const BatchItem& item, const SurveyRules& rules, const CodeTable& table,
                   ConversionOptions conversion) {
    ConversionProgress no_progress;
    if (item.kind != BatchItem::Kind::Found) {
        return survey_file(item.name, rules, table, no_progress, conversion);
    }
    // The walk's directory serves many files at once: each takes a descriptor of its own.
    return survey_entry(DirectoryEntry{item.directory->open(), item.name}, Listed::AsRegularFile,
                        rules, table, no_progress, conversion);
}

std::optional<FileOutcome> name_left_alone(const BatchItem& item, const Survey& survey,
                                           std::string_view backup_suffix) {
    struct stat directory;
    // The order matters: fstat fills directory before its owner is read. A file of user 1000 with
    // two links gets none in a directory of user 1000 or of root (0), but in one of user 1001 it
    // goes on to the backup test.
    if (survey.status.st_nlink < 2 || ::fstat(survey.entry.directory.fd(), &directory) != 0 ||
        directory.st_uid == survey.status.st_uid || directory.st_uid == 0) {
        return std::nullopt;
    }
    // Its only other name its own backup beside it: what a run killed before its last rename
    // leaves, which the conversion clears.
    struct stat backup;
    const std::string backup_name = survey.entry.name + std::string(backup_suffix);
    // Only a count of exactly 2 proves that the backup is the sole other name; with 3, another
    // could stand anywhere. AT_SYMLINK_NOFOLLOW keeps a symbolic link under the backup's name from
    // passing for the file it points to.
    if (survey.status.st_nlink == 2 &&
        ::fstatat(survey.entry.directory.fd(), backup_name.c_str(), &backup, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        same_file(backup, survey.status)) {
        return std::nullopt;
    }
    FileOutcome outcome;
    outcome.kind = FileOutcome::Kind::Skipped;
    outcome.text =
        "is one of several names of a file, in a directory that neither the file's owner nor "
        "root owns, left as it is";
    // A name the user gave is told without -v too, since its conversion was asked for by name.
    outcome.verbose_only = item.kind == BatchItem::Kind::Found;
    return outcome;
}

FileOutcome skip_outcome(const Survey& survey, const LinuxOptions& options) {
    FileOutcome outcome;
    // Taken out before the general case because a directory is a failure with a number, not a
    // skip, and so cannot share the wording of skip_text below.
    if (survey.skip == SkipReason::Directory) {
        outcome.kind = FileOutcome::Kind::Failed;
        outcome.number = static_cast<int>(Error::PathFileAccessError);
        outcome.text = "is a directory (-r converts the files below it)";
        return outcome;
    }
    outcome.kind = FileOutcome::Kind::Skipped;
    // The suffix and the NUL's offset are passed whatever the reason is, leaving skip_text to
    // choose the words.
    outcome.text = skip_text(survey.skip, options.backup_suffix, survey.totals.first_nul_offset);
    return outcome;
}

FileOutcome failure_outcome(const FatalError& error) {
    FileOutcome outcome;
    outcome.kind = FileOutcome::Kind::Failed;
    outcome.number = error.number();
    outcome.text = failure_text(error);
    return outcome;
}

// The checking flag sets both writes_standard_output and only_looks, so the two are on or off
// together; the other rules are the same for -i and --check, which keeps a check judging files as
// the conversion would.
SurveyRules survey_rules(const LinuxOptions& options, bool checking) {
    return SurveyRules{.backup_suffix = options.backup_suffix,
                       .binary = options.binary,
                       .with_backups = options.with_backups,
                       .writes_standard_output = checking,
                       .only_looks = checking};
}

}  // namespace mcidwex
