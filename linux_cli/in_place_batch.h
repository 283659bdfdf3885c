#pragma once

#include "base/run_outcome.h"
#include "core/code_table.h"
#include "linux_cli/options.h"
#include "linux_cli/status_line.h"

namespace mcidwex {

// -i: converts each file in place, several at once (-j), results told in the order of the names.
// Promises: a file whose conversion equals it is not touched (no new file, no backup, its times
// kept), so a second run changes nothing; otherwise it is replaced as sed -i does (see
// FileReplacement), its original kept as FILE+SUFFIX, an existing backup replaced only with
// --replace-backup. A terminating signal (Ctrl-C too) lets the files in progress end converted
// or untouched and starts no other.
RunOutcome run_in_place(const LinuxOptions& options, const CodeTable& table, StatusLine& line);

}  // namespace mcidwex
