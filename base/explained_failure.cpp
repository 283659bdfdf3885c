/*
 * Throws fatal errors that carry their own wording, and picks the text to show.
 */
#include "base/explained_failure.h"

namespace mcidwex {

ExplainedFailure::ExplainedFailure(Error error, Site site, std::string explanation)
    : FatalError(error, site), explanation_(std::move(explanation)) {}

void fail_explained(Error error, Site site, std::string explanation) {
    throw ExplainedFailure(error, site, std::move(explanation));
}

std::string failure_text(const FatalError& error) {
    // The explanation is found only if the exception was caught by reference; a copy as FatalError
    // loses it.
    if (const auto* explained = dynamic_cast<const ExplainedFailure*>(&error)) {
        return explained->explanation();
    }
    return std::string(error_text(error.error()));
}

}  // namespace mcidwex
