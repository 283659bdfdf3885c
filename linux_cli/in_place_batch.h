#pragma once

#include "base/run_outcome.h"
#include "core/code_table.h"
#include "linux_cli/options.h"
#include "linux_cli/status_line.h"

namespace mcidwex {

// -i: converts each file in place, several at once (-j), each with its own result, told in
// the order of the names. A file whose conversion equals it is not touched at all (no new
// file, no backup, its time stamps kept), so the same command run twice changes nothing the
// second time. Otherwise the file is replaced as sed -i replaces one (see FileReplacement):
// its original stays under its own name followed by the suffix, and an existing file of that
// name is never replaced without --replace-backup. A terminating signal (Ctrl-C included)
// lets the files in progress end converted or untouched and starts no further file.
RunOutcome run_in_place(const LinuxOptions& options, const CodeTable& table, StatusLine& line);

}  // namespace mcidwex
