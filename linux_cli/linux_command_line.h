#pragma once

#include <string>
#include <vector>

#include "base/run_outcome.h"

namespace mcidwex {

// The Linux command line (options first: -i, --check, --restore, -c, --version, --help): chosen
// when the first argument begins with "-", except "-?", which stays with the usage screen.
bool chooses_linux_command_line(const std::vector<std::string>& arguments);

// Runs it: the exit status, or the signal that ended the run.
RunOutcome run_linux_command_line(const std::vector<std::string>& arguments);

}  // namespace mcidwex
