#include "run/in_place_batch.h"

#include <string>

#include "console/run_signals.h"
#include "conversion/stream_conversion.h"
#include "run/batch_report.h"
#include "run/file_replacement.h"
#include "run/file_survey.h"

namespace mcidwex {
namespace {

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
    report.changed(name, totals.bytes_written - totals.bytes_read);
}

}  // namespace

DoorOutcome run_in_place(const DoorOptions& options, const CodeTable& table, StatusLine& line) {
    BatchReport report(line, options.verbosity, options.files.size(), "converted");
    const SurveyRules rules{.backup_suffix = options.backup_suffix, .force = options.force};
    DoorOutcome outcome;
    for (const std::string& name : options.files) {
        try {
            throw_if_terminated();
            report.starting(name);
            Survey survey = survey_file(name, rules, table, report);
            survey.file = FileHandle();
            if (!survey.skip_reason.empty()) {
                report.skipped(name, survey.skip_reason);
            } else if (!survey.totals.changed()) {
                report.unchanged(name);
            } else {
                replace(name, options, table, report);
            }
        } catch (const FatalError& error) {
            report.failed(name, error);
        } catch (const Terminated& terminated) {
            outcome.signal = terminated.signal_number;
            break;
        }
    }
    report.finish(outcome.signal != 0);
    outcome.status = report.first_failure();
    return outcome;
}

}  // namespace mcidwex
