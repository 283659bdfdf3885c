#pragma once

#include <string>
#include <vector>

namespace mcidwex {

// The whole program: signals and console set up, the run, its fatal-error report, the console
// and signals given back. Returns the exit status: 0, or the number of the fatal error.
int run_program(const std::vector<std::string>& arguments);

}  // namespace mcidwex
