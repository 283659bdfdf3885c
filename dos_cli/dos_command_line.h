#pragma once

#include <string>
#include <vector>

namespace mcidwex {

// "Out of memory" reported from static storage, and the process ended with its number: for
// memory so short that the command line cannot even be read.
[[noreturn]] void report_out_of_memory_at_start();

// The DOS command line: signals and console set up, the run, its fatal-error report, the
// console and signals given back. Returns the exit status: 0, or the number of the fatal error;
// 2, before anything is shown or touched, when a word after the first begins with "-".
int run_dos_command_line(const std::vector<std::string>& arguments);

}  // namespace mcidwex
