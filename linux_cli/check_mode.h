#pragma once

#include "base/run_outcome.h"
#include "core/code_table.h"
#include "linux_cli/options.h"
#include "linux_cli/standard_output.h"
#include "linux_cli/status_line.h"

namespace mcidwex {

// --check: looks at each file as -i would and changes nothing.
// Promises: every file opened for reading only, no lock, nothing created; a file that would
// change meets -i's own checks (in_place_checks.h), and one -i would fail on fails with
// "would fail: " and -i's reason and number. Standard output: "NAME: N codes to convert" for
// each other file that would change, with -v its codes (list_codes). Exit status: the first
// failure's number, else 1 when a file would change, else 0.
RunOutcome run_check(const LinuxOptions& options, const CodeTable& table, StatusLine& line,
                     StandardOutput& out);

}  // namespace mcidwex
