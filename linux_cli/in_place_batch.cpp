#include "linux_cli/in_place_batch.h"

#include <string>

#include "base/file_replacement.h"
#include "core/stream_conversion.h"
#include "linux_cli/batch_report.h"
#include "linux_cli/file_survey.h"

namespace mcidwex {
namespace {

// Converts a file the survey found to change, in the directory the survey looked in. The
// conversion that counts is the one made from the replacement's own descriptor: the file may
// have changed since the survey.
void replace(DirectoryEntry entry, const std::string& name, const LinuxOptions& options,
             const CodeTable& table, BatchReport& report) {
    const std::string backup_name = entry.name + options.backup_suffix;
    FileReplacement replacement(std::move(entry), backup_name,
                                options.force ? OlderBackup::Replace : OlderBackup::Refuse);
    const ConversionTotals totals =
        convert_stream(replacement.original(), &replacement.replacement(), table, report,
                       ConversionOptions{.look_for_nul = !options.force});
    if (totals.text_holds_nul) return report.skipped(name, "is a binary file, skipped");
    if (!totals.changed()) return report.unchanged(name);
    replacement.commit();
    report.changed(name, totals.codes());
}

}  // namespace

RunOutcome run_in_place(const LinuxOptions& options, const CodeTable& table, StatusLine& line) {
    BatchReport report(line, options.verbosity, options.files.size(), "converted");
    const SurveyRules rules{.backup_suffix = options.backup_suffix, .force = options.force};
    return run_batch(options.files, report, [&](const std::string& name) {
        Survey survey = survey_file(name, rules, table, report);
        survey.file = FileHandle();
        if (!survey.skip_reason.empty()) {
            report.skipped(name, survey.skip_reason);
        } else if (!survey.totals.changed()) {
            report.unchanged(name);
        } else {
            replace(std::move(survey.entry), name, options, table, report);
        }
    });
}

}  // namespace mcidwex
