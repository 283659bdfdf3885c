#pragma once

#include "base/run_outcome.h"
#include "core/code_table.h"
#include "linux_cli/options.h"
#include "linux_cli/status_line.h"

namespace mcidwex {

// --restore: puts each file's backup FILE+SUFFIX back over it, only where it is this
// program's backup of the file (converting it with the run's options gives the file's content;
// compared streaming, see conversion_comparison.h).
// Promises: one rename, so the name holds a whole file at every instant, the restored file is
// the backup itself (owner, mode, access list) and the backup's name is gone exactly when the
// restore is done. Left alone with the reason (status 1 when nothing failed): a file edited
// since, a backup of another user or owner, one with no codes, a link in either place, either
// changed before the rename; a backup that is another name of the file has nothing to
// restore. In a sticky directory -i's sticky rule holds, root's run included, and a backup
// with a second name is only its owner's. With --check: the same looks, no lock, and a refusal
// the rename would meet told as "would fail: " and the reason.
// Needs: a directory that takes a rename; an append-only or immutable one fails the file first.
RunOutcome run_restore(const LinuxOptions& options, const CodeTable& table, StatusLine& line);

}  // namespace mcidwex
