#pragma once

#include <string>
#include <vector>

namespace mcidwex {

// The Linux command line (options first: -i, --check, -c, --version, --help): chosen when the
// first argument begins with "-", except "-?", which stays with the usage screen.
bool chooses_linux_command_line(const std::vector<std::string>& arguments);

// Runs it and returns the exit status (it may instead end by a signal it was sent).
int run_linux_command_line(const std::vector<std::string>& arguments);

}  // namespace mcidwex
