#pragma once

#include <string>
#include <vector>

#include "base/run_outcome.h"

namespace mcidwex {

// "Out of memory" reported from static storage, and the process ended with its number: for
// memory so short that the command line cannot even be read.
[[noreturn]] void report_out_of_memory_at_start();

// The DOS command line: signals and console set up, the run, its fatal-error report, the
// console and signals given back. The status is 0, or the number of the fatal error; the
// signal is one that ended the run. A word after the first that begins with "-" is refused
// before anything is shown or touched, with status 2.
RunOutcome run_dos_command_line(const std::vector<std::string>& arguments);

}  // namespace mcidwex
