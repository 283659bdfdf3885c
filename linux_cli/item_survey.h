#pragma once

#include <optional>
#include <string_view>

#include "core/code_table.h"
#include "core/stream_conversion.h"
#include "linux_cli/batch_item.h"
#include "linux_cli/file_outcome.h"
#include "linux_cli/file_survey.h"
#include "linux_cli/options.h"

namespace mcidwex {

// The first look at an item of a batch, shared by -i, --check and --restore: what stands
// for an item that is no file to open (a link or special file a walk found, a directory not
// entered or not opened), the survey of one that is, and what a survey's skip means.

// The outcome of an item that is not looked at, or none for a file to survey.
std::optional<FileOutcome> outcome_without_survey(const BatchItem& item);

// Looks at the item where the walk found it, or at the name as given.
Survey survey_item(const BatchItem& item, const SurveyRules& rules, const CodeTable& table,
                   ConversionOptions conversion);

// A name of a file with several names that stands in a directory whose owner is neither the
// file's owner nor root is left as it is (told with -v only when a walk found it): another
// user who can write the file could otherwise link it into a directory of theirs many times,
// or ahead of its owner's name, and have it converted there. None for any other survey, and
// none where the only other name is the file's own backup beside it (a killed run's leftover).
std::optional<FileOutcome> name_left_alone(const BatchItem& item, const Survey& survey,
                                           std::string_view backup_suffix);

// The outcome of a survey that left the file alone: a skip, or for a directory given as a
// file a failure (75) that says -r walks it.
FileOutcome skip_outcome(const Survey& survey, const LinuxOptions& options);

// A failure's outcome with the error's own words.
FileOutcome failure_outcome(const FatalError& error);

// The rules for -i, or for --check (`checking`: its results on standard output, and nothing
// left half done when the run is asked to end).
SurveyRules survey_rules(const LinuxOptions& options, bool checking);

}  // namespace mcidwex
