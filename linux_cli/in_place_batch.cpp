/*
 * Runs a batch that converts files where they stand. Each item goes to convert_item, which surveys
 * it and returns at once if the survey settled it; otherwise replace converts the surveyed file
 * into a replacement and commits that only when the conversion changed something. The survey holds
 * the open file and directory until replace moves them into the FileReplacement, so neither may be
 * used through the survey after that.
 */
#include "linux_cli/in_place_batch.h"

#include <sys/stat.h>

#include <string>

#include "base/file_replacement.h"
#include "core/stream_conversion.h"
#include "linux_cli/batch_jobs.h"
#include "linux_cli/batch_report.h"
#include "linux_cli/file_list.h"
#include "linux_cli/file_survey.h"
#include "linux_cli/in_place_checks.h"

namespace mcidwex {
namespace {

// Converts a file the survey found to change, in the directory the survey looked in, from what
// the survey read (a small file is read once; a larger one again from its start). The
// replacement commits it only while the file is as the survey's status found it.
FileOutcome replace(Survey& survey, const BatchItem& item, const LinuxOptions& options,
                    const CodeTable& table) {
    // Copied first, because survey.entry is moved from below and the name is needed again for the
    // warning.
    const std::string entry_name = survey.entry.name;
    try {
        const std::string backup_name = in_place_backup_name(entry_name, options);
        FileReplacement replacement(std::move(survey.entry), std::move(survey.file), survey.status,
                                    backup_name, in_place_rules(options));
        // A file with a set-user-ID or set-group-ID bit is searched for a NUL even when
        // options.binary is set.
        const bool set_id = (survey.status.st_mode & (S_ISUID | S_ISGID)) != 0;
        ConversionProgress no_progress;
        const ConversionTotals totals = convert_stream(
            replacement.original_as_given(), &replacement.replacement(), table, no_progress,
            ConversionOptions{.look_for_nul = !options.binary || set_id,
                              .stop_at_first_nul = true,
                              .skip_in_word = options.skip_in_word,
                              .skip_in_escape = options.skip_in_escape,
                              .kept_input = &survey.kept});
        FileOutcome outcome;
        // Returning here leaves the replacement uncommitted. With options.binary set, a NUL was
        // looked for only because of set_id, so that option alone is enough to pick the reason.
        if (totals.text_holds_nul) {
            outcome.kind = FileOutcome::Kind::Skipped;
            outcome.text = skip_text(options.binary ? SkipReason::SetIdBinary : SkipReason::Binary,
                                     {}, totals.first_nul_offset);
            return outcome;
        }
        if (!totals.changed()) return outcome;
        replacement.commit();
        outcome.kind = FileOutcome::Kind::Changed;
        outcome.codes = totals.codes();
        outcome.warning = in_place_warning(replacement.findings(), item, entry_name, options, true);
        return outcome;
    } catch (const FatalError& error) {
        return in_place_failure(error, item.shown_name(), options);
    }
}

FileOutcome convert_item(const BatchItem& item, const LinuxOptions& options,
                         const CodeTable& table) {
    Survey survey = survey_item(item, options, SurveyFor::InPlace, table);
    if (survey.settled) return std::move(*survey.settled);
    // Taken from the survey before the replacement, so the outcome carries the link count from
    // before the change, also when replace returns a failure.
    const nlink_t links = survey.status.st_nlink;
    FileOutcome outcome = replace(survey, item, options, table);
    outcome.links = links;
    return outcome;
}

}  // namespace

RunOutcome run_in_place(const LinuxOptions& options, const CodeTable& table, StatusLine& line) {
    FileList items(options);
    BatchReport report(line, options.verbosity, "converted", options.strict);
    return run_jobs(items, JobLimits{.jobs = jobs_asked(options.jobs)}, report,
                    [&](const BatchItem& item) { return convert_item(item, options, table); });
}

}  // namespace mcidwex
