#pragma once

#include "console/status_line.h"
#include "conversion/code_table.h"
#include "run/door_options.h"
#include "run/door_outcome.h"

namespace mcidwex {

// -i: converts each file in place, one after the other, each with its own result. A file
// whose conversion equals it is not touched at all (no new file, no backup, its time stamps
// kept), so the same command run twice changes nothing the second time. Otherwise the file is
// replaced as sed -i replaces one (see FileReplacement): its original stays under its own name
// followed by the suffix, and an existing file of that name is never replaced without --force.
// A terminating signal (Ctrl-C included) lets the file in progress end converted or untouched
// and starts no further file.
DoorOutcome run_in_place(const DoorOptions& options, const CodeTable& table, StatusLine& line);

}  // namespace mcidwex
