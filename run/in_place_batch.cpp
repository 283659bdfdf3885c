/*
 * Converts each file of a batch in two passes: a survey sorts it into skipped, unchanged or due
 * for conversion, and only the last kind is converted a second time, into a replacement. The
 * second pass judges afresh, so a file can still end as skipped or unchanged there. One report
 * object serves both passes and takes each file's result.
 */
#include "run/in_place_batch.h"

#include <string>

#include "conversion/stream_conversion.h"
#include "run/batch_report.h"
#include "run/file_replacement.h"
#include "run/file_survey.h"

namespace mcidwex {
namespace {

// Cuts off the directory, as the backup is given by bare name: "docs/a.txt" gives "a.txt", and a
// path without a slash comes back whole.
std::string last_part(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Converts a file the survey found to change. The conversion that counts is the one made
// from the replacement's own descriptor: the file may have changed since the survey.
void replace(const std::string& name, const DoorOptions& options, const CodeTable& table,
             BatchReport& report) {
    FileReplacement replacement(name, last_part(name) + options.backup_suffix,
                                options.force ? OlderBackup::Replace : OlderBackup::Refuse);
    const ConversionTotals totals =
        convert_stream(replacement.original(), &replacement.replacement(), table, report,
                       ConversionOptions{.look_for_nul = !options.force});
    if (totals.text_holds_nul) return report.skipped(name, "is a binary file, skipped");
    if (!totals.changed()) return report.unchanged(name);
    replacement.commit();
    report.changed(name, codes_of(totals));
}

}  // namespace

DoorOutcome run_in_place(const DoorOptions& options, const CodeTable& table, StatusLine& line) {
    BatchReport report(line, options.verbosity, options.files.size(), "converted");
    const SurveyRules rules{.backup_suffix = options.backup_suffix, .force = options.force};
    return run_batch(options.files, report, [&](const std::string& name) {
        Survey survey = survey_file(name, rules, table, report);
        // The survey's handle is given up first: replace() reads through the replacement's own
        // descriptor.
        survey.file = FileHandle();
        if (!survey.skip_reason.empty()) {
            report.skipped(name, survey.skip_reason);
        } else if (!survey.totals.changed()) {
            report.unchanged(name);
        } else {
            replace(name, options, table, report);
        }
    });
}

}  // namespace mcidwex
