#pragma once

#include "console/status_line.h"
#include "conversion/code_table.h"
#include "run/door_options.h"
#include "run/door_outcome.h"

namespace mcidwex {

// -c: the converted bytes of the file (of standard input for "-" or no name) go to standard
// output and nothing else does; a failure is a message on standard error and its error number
// is the exit status. Standard output being the input file itself is refused with "File
// already open" before anything is written, as cat refuses it.
DoorOutcome run_stdout(const DoorOptions& options, const CodeTable& table, StatusLine& line);

}  // namespace mcidwex
