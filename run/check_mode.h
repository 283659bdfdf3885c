#pragma once

#include "console/status_line.h"
#include "conversion/code_table.h"
#include "run/door_options.h"
#include "run/door_outcome.h"
#include "run/standard_output.h"

namespace mcidwex {

// --check: looks at each file as -i would and changes nothing (it opens every file for
// reading only). Standard output gets "NAME: N codes to convert" for each file that would
// change, and with -v its codes one per line (see list_codes). Exit status: the error number
// of the first file that failed, else 1 when a file would change, else 0.
DoorOutcome run_check(const DoorOptions& options, const CodeTable& table, StatusLine& line,
                      StandardOutput& out);

}  // namespace mcidwex
