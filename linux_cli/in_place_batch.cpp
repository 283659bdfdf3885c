#include "linux_cli/in_place_batch.h"

#include <sys/stat.h>

#include <string>

#include "base/file_replacement.h"
#include "core/stream_conversion.h"
#include "linux_cli/batch_report.h"
#include "linux_cli/file_survey.h"

namespace mcidwex {
namespace {

// Converts a file the survey found to change, in the directory the survey looked in, from the
// descriptor the survey read. The conversion that counts is this second one: the file may
// have changed since the survey.
void replace(Survey& survey, const std::string& name, const LinuxOptions& options,
             const CodeTable& table, BatchReport& report) {
    const std::string backup_name = survey.entry.name + options.backup_suffix;
    FileReplacement replacement(
        std::move(survey.entry), std::move(survey.file), survey.status, backup_name,
        ReplacementRules{.older = options.force ? OlderBackup::Replace : OlderBackup::Refuse,
                         .allow_other_owner = options.allow_chown,
                         .keep_times = options.keep_date});
    const bool set_id = (survey.status.st_mode & (S_ISUID | S_ISGID)) != 0;
    const ConversionTotals totals = convert_stream(
        replacement.original(), &replacement.replacement(), table, report,
        ConversionOptions{.look_for_nul = !options.force || set_id, .stop_at_first_nul = true});
    if (totals.text_holds_nul) return report.skipped(name, "is a binary file, skipped");
    if (!totals.changed()) return report.unchanged(name);
    replacement.commit();
    report.changed(name, totals.codes());
    if (!replacement.owner_and_group_kept()) {
        report.warned(name,
                      "converted with your owner and group: the original's could not be kept");
    }
}

}  // namespace

RunOutcome run_in_place(const LinuxOptions& options, const CodeTable& table, StatusLine& line) {
    BatchReport report(line, options.verbosity, options.files.size(), "converted");
    const SurveyRules rules{.backup_suffix = options.backup_suffix, .force = options.force};
    return run_batch(options.files, report, [&](const std::string& name) {
        Survey survey = survey_file(name, rules, table, report);
        if (!survey.skip_reason.empty()) {
            report.skipped(name, survey.skip_reason);
        } else if (!survey.totals.changed()) {
            report.unchanged(name);
        } else {
            replace(survey, name, options, table, report);
        }
    });
}

}  // namespace mcidwex
