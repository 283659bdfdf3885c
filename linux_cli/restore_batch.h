#pragma once

#include "base/run_outcome.h"
#include "core/code_table.h"
#include "linux_cli/options.h"
#include "linux_cli/status_line.h"

namespace mcidwex {

// --restore: puts back, for each file that has a file of its name followed by the suffix
// beside it, that backup under the file's name, but only when it really is this program's
// backup of the file: converting the backup with the run's conversion options gives exactly
// the file's content now. The backup is renamed over the file in one step, so the name holds
// a whole file at every instant, the restored file is the backup itself (its owner, mode and
// access list) and the backup's name is gone exactly when the restore is complete. A file
// edited since, a backup of someone else's or of another owner than the file's, a backup with
// no codes (itself converted), a link in either place, either changed before the rename is
// left alone with the reason, counted apart from the failures, and makes the exit status 1
// when no file failed. In a sticky directory a restore undoes what -i may do there, root's
// included; a backup with a second name is only its owner's to restore. A backup that is
// another name of the file itself has nothing to restore. A directory that takes no rename
// (append-only, immutable) fails the file before anything is done. The comparison streams
// (see conversion_comparison.h). With --check it only says what it would do: the same looks
// and checks, but no lock taken, and a refusal that the rename would meet told as
// "would fail: " and the reason.
RunOutcome run_restore(const LinuxOptions& options, const CodeTable& table, StatusLine& line);

}  // namespace mcidwex
