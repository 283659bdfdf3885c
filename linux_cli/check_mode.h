#pragma once

#include "base/run_outcome.h"
#include "core/code_table.h"
#include "linux_cli/options.h"
#include "linux_cli/standard_output.h"
#include "linux_cli/status_line.h"

namespace mcidwex {

// --check: looks at each file as -i would and changes nothing (it opens every file for
// reading only, takes no lock and creates nothing). A file that would change also meets the
// checks -i makes before it changes anything (see in_place_checks.h): one that -i would fail
// on fails here with "would fail: " and -i's reason and number. Standard output gets
// "NAME: N codes to convert" for each other file that would change, and with -v its codes one
// per line (see list_codes). Exit status: the error number of the first file that failed,
// else 1 when a file would change, else 0.
RunOutcome run_check(const LinuxOptions& options, const CodeTable& table, StatusLine& line,
                     StandardOutput& out);

}  // namespace mcidwex
