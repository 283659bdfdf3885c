#pragma once

#include <string>
#include <vector>

#include "base/run_outcome.h"

namespace mcidwex {

// The Linux command line (options first: -i, --check, --restore, -c, --version, --help): chosen
// when the first argument begins with "-", except "-?", which stays with the usage screen.
bool chooses_linux_command_line(const std::vector<std::string>& arguments);
// The same choice from the first argument alone (none: nullptr), made without memory.
bool chooses_linux_command_line(const char* first) noexcept;

// "mcidwex: Out of memory" on standard error, and the process ended with its number: for
// memory so short that the command line cannot even be read.
[[noreturn]] void report_linux_out_of_memory_at_start() noexcept;

// Runs it: the exit status, or the signal that ended the run.
RunOutcome run_linux_command_line(const std::vector<std::string>& arguments);

}  // namespace mcidwex
