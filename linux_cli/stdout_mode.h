#pragma once

#include "base/run_outcome.h"
#include "core/code_table.h"
#include "linux_cli/options.h"
#include "linux_cli/status_line.h"

namespace mcidwex {

// -c: the converted bytes of the file (of standard input for "-" or no name) go to standard
// output and nothing else does; a failure is a message on standard error and its error number
// is the exit status. Standard output being the input file itself is refused with "File
// already open" before anything is written, as cat refuses it.
RunOutcome run_stdout(const LinuxOptions& options, const CodeTable& table, StatusLine& line);

}  // namespace mcidwex
