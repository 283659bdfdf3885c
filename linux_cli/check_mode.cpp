#include "linux_cli/check_mode.h"

#include <unistd.h>

#include <cerrno>

#include "base/file_errors.h"
#include "linux_cli/batch_report.h"
#include "linux_cli/code_listing.h"
#include "linux_cli/error_segment.h"
#include "linux_cli/file_survey.h"

namespace mcidwex {
namespace {

constexpr Site kSiteRewind{kLinuxSegment, 0x0030};

void report_codes(const std::string& name, Survey& survey, const LinuxOptions& options,
                  const CodeTable& table, StandardOutput& out) {
    out.write(out.shown(name) + ": " + counted(survey.totals.codes(), "code") + " to convert\n");
    if (options.verbosity != Verbosity::Verbose) return;
    if (::lseek(survey.file.fd(), 0, SEEK_SET) != 0) fail(error_for_read(errno), kSiteRewind);
    list_codes(survey.file, name, table, out);
}

}  // namespace

RunOutcome run_check(const LinuxOptions& options, const CodeTable& table, StatusLine& line,
                     StandardOutput& out) {
    // With -v the codes are listed on standard output; a line per file would only repeat them.
    const Verbosity messages =
        options.verbosity == Verbosity::Quiet ? Verbosity::Quiet : Verbosity::Normal;
    BatchReport report(line, messages, options.files.size(), "to convert");
    const SurveyRules rules{.backup_suffix = options.backup_suffix,
                            .force = options.force,
                            .writes_standard_output = true,
                            .only_looks = true};
    RunOutcome outcome = run_batch(options.files, report, [&](const std::string& name) {
        Survey survey = survey_file(name, rules, table, report);
        if (!survey.skip_reason.empty()) {
            report.skipped(name, survey.skip_reason);
        } else if (!survey.totals.changed()) {
            report.unchanged(name);
        } else {
            report_codes(name, survey, options, table, out);
            out.flush();  // each file's lines as soon as they are known
            report.changed(name, survey.totals.codes());
        }
    });
    if (outcome.status == 0 && report.changed_files() > 0) outcome.status = 1;
    return outcome;
}

}  // namespace mcidwex
