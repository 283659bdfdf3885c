#pragma once

#include <string>

#include "base/fatal_error.h"

namespace mcidwex {

// A failure whose cause the Linux command line tells in words of its own (a symbolic link not
// followed, a file that changed while it was converted); the DOS command line shows the error's
// text and number as for any other failure.
class ExplainedFailure : public FatalError {
  public:
    ExplainedFailure(Error error, Site site, std::string explanation);
    const std::string& explanation() const { return explanation_; }

  private:
    std::string explanation_;
};

[[noreturn]] void fail_explained(Error error, Site site, std::string explanation);

// What the Linux command line says of a failure: its explanation, else the error's text.
std::string failure_text(const FatalError& error);

}  // namespace mcidwex
