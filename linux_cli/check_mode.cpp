#include "linux_cli/check_mode.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error_sites.h"
#include "base/file_errors.h"
#include "base/file_replacement.h"
#include "base/run_signals.h"
#include "linux_cli/batch_jobs.h"
#include "linux_cli/batch_report.h"
#include "linux_cli/code_listing.h"
#include "linux_cli/file_list.h"
#include "linux_cli/file_survey.h"
#include "linux_cli/in_place_checks.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;

// The look at a walked directory that the checks make for each file, made once a directory:
// a job takes a directory's files one after another, so the one it looked at last serves it.
// None for a name given (its directory is looked at with the file).
struct LastLook {
    bool made = false;
    dev_t device = 0;
    ino_t inode = 0;
    DirectoryLook look;
};

// This thread's, kept for the run's end: a thread-local object with a destructor would be
// registered with the C library, which ends the process when it finds no memory for that.
LastLook& last_look_of_this_thread() {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<LastLook>> all;
    thread_local LastLook* last = nullptr;
    if (last == nullptr) {
        std::unique_ptr<LastLook> made = std::make_unique<LastLook>();
        const std::lock_guard lock(mutex);
        all.push_back(std::move(made));
        last = all.back().get();
    }
    return *last;
}

const DirectoryLook* look_at_walked_directory(const BatchItem& item, const Survey& survey) {
    if (item.kind != BatchItem::Kind::Found) return nullptr;
    LastLook* const last = &last_look_of_this_thread();
    if (!last->made || last->device != item.directory->device() ||
        last->inode != item.directory->inode()) {
        *last = LastLook{true, item.directory->device(), item.directory->inode(),
                         look_at_directory(survey.entry.directory.fd())};
    }
    return &last->look;
}

// A file that would change meets, before -i changes anything, the very checks -i makes:
// what they find is told as -i would tell it, a failure as the one -i would give. A walk's
// listing already says whether the backup name exists: it is not looked up again.
FileOutcome foresee_in_place(const BatchItem& item, Survey& survey, const LinuxOptions& options) {
    const std::string entry_name = survey.entry.name;
    try {
        const std::string backup_name = in_place_backup_name(entry_name, options);
        const DirectoryLook* directory = look_at_walked_directory(item, survey);
        ReplacementRules rules = in_place_rules(options);
        rules.backup_not_listed = item.backup_not_listed();
        const FileReplacement::Findings found = FileReplacement::foresee(
            std::move(survey.entry), survey.status, backup_name, rules, directory);
        FileOutcome outcome;
        outcome.kind = FileOutcome::Kind::Changed;
        outcome.codes = survey.totals.codes();
        outcome.warning = in_place_warning(found, item, entry_name, options, false);
        return outcome;
    } catch (const FatalError& error) {
        FileOutcome outcome = in_place_failure(error, item.shown_name(), options);
        outcome.text = "would fail: " + outcome.text;
        return outcome;
    }
}

FileOutcome check_item(const BatchItem& item, const LinuxOptions& options, const CodeTable& table) {
    try {
        Survey survey = survey_item(item, options, SurveyFor::Check, table);
        if (survey.settled) {
            // The report hears of -v only through the listing (see run_check): a link the
            // walk found, or a name left alone, is told here.
            if (options.verbosity == Verbosity::Verbose) survey.settled->verbose_only = false;
            return std::move(*survey.settled);
        }
        FileOutcome outcome = foresee_in_place(item, survey, options);
        if (outcome.kind == FileOutcome::Kind::Changed && options.verbosity == Verbosity::Verbose) {
            outcome.listing = std::move(survey.file);
        }
        outcome.links = survey.status.st_nlink;
        return outcome;
    } catch (const Terminated&) {
        // Asked to end: a look cut short leaves nothing to tell.
        FileOutcome outcome;
        outcome.kind = FileOutcome::Kind::NotReached;
        return outcome;
    }
}

// Standard output's lines for a file that would change, in its turn.
void report_codes(const std::string& shown, FileOutcome& outcome, const LinuxOptions& options,
                  const CodeTable& table, StandardOutput& out) {
    if (outcome.kind != FileOutcome::Kind::Changed || options.verbosity == Verbosity::Quiet) {
        return;
    }
    out.write(out.shown(shown) + ": " + counted(outcome.codes, "code") + " to convert\n");
    if (outcome.listing.fd() >= 0) {
        if (::lseek(outcome.listing.fd(), 0, SEEK_SET) != 0) {
            fail(error_for_read(errno), kSites.check_rewind);
        }
        list_codes(outcome.listing, shown, table,
                   MarkRules{.skip_in_word = options.skip_in_word,
                             .skip_in_escape = options.skip_in_escape},
                   out);
    }
    out.flush();  // each file's lines as soon as they are known
}

// No cap on the jobs in one directory: a look creates, links and renames nothing there, so
// there is no directory lock to spread them from, and spreading them holds back the file to
// tell next (bench/walk.sh's tree: 0.23 s with the cap of -i, 0.18 s without); for the same
// reason two names of one file need not wait for each other. With -v each file to convert
// stays open until its codes are listed: fewer ahead.
JobLimits check_limits(const LinuxOptions& options) {
    const unsigned jobs = jobs_asked(options.jobs);
    JobLimits limits{.jobs = jobs, .per_directory = jobs, .only_reads = true};
    if (options.verbosity == Verbosity::Verbose) {
        limits.ahead_per_job = 8;
        limits.descriptors_held = 1;
    }
    return limits;
}

}  // namespace

RunOutcome run_check(const LinuxOptions& options, const CodeTable& table, StatusLine& line,
                     StandardOutput& out) {
    // With -v the codes are listed on standard output; a line per file would only repeat them.
    const Verbosity messages =
        options.verbosity == Verbosity::Quiet ? Verbosity::Quiet : Verbosity::Normal;
    FileList items(options);
    BatchReport report(line, messages, "to convert", options.strict);
    RunOutcome outcome = run_jobs(
        items, check_limits(options), report,
        [&](const BatchItem& item) { return check_item(item, options, table); },
        [&](const std::string& shown, FileOutcome& told) {
            // Standard output may be the terminal the progress line is drawn on.
            if (told.kind == FileOutcome::Kind::Changed) line.clear_progress();
            report_codes(shown, told, options, table, out);
        });
    if (outcome.status == 0 && report.changed_files() > 0) outcome.status = 1;
    return outcome;
}

}  // namespace mcidwex
