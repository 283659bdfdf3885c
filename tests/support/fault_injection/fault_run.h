#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {

// Which error the failing call reports: EIO can come from any call; ENOSPC only from a call
// that can need space on the disk, and only those are counted then; EEXIST only from making
// a hard link (a name someone else took meanwhile), and only those are counted then.
enum class InjectedError { Io, NoSpace, Exists };

struct FaultRun {
    CapturedRun result;
    // One line per file-system call the run made, in order: "N NAME WHAT", where WHAT is the
    // path or the descriptor and what it is open on; the failing one ends in " -> EIO".
    std::vector<std::string> calls;
};

// Runs the program with the fault-injection library preloaded (file_call_wrappers.c) and
// tells it which call fails. Calls on the standard descriptors and the terminal are not
// counted.
class FaultInjector {
  public:
    FaultInjector();
    // Why faults cannot be injected in this build, for a skip message; empty when they can.
    static std::string why_not();
    // The preloaded library, empty when it is not built.
    static std::string library();
    // What LD_PRELOAD names for a run with the library: the library, after any runtime that
    // must be set up before it.
    static std::string preloaded_libraries();

    // The run with its n-th call failing (none when n is 0).
    FaultRun run(const std::vector<std::string>& args, RunOptions options, long n,
                 InjectedError error);
    // The run held before its n-th call while `meanwhile` runs, given the program's process
    // id (not at all when the run makes fewer calls); no call fails.
    FaultRun run_pausing(const std::vector<std::string>& args, RunOptions options, long n,
                         const std::function<void(pid_t)>& meanwhile);
    // The same, held before the first call named `call` (such as "fchown").
    FaultRun run_pausing_on(const std::vector<std::string>& args, RunOptions options,
                            const std::string& call, const std::function<void(pid_t)>& meanwhile);
    // The run killed by SIGKILL right before its `when`-th call named `call` (counting from 1,
    // as strace's inject=CALL:signal=SIGKILL:when=WHEN); no call fails. Its trace ends with
    // that call, marked " -> SIGKILL".
    FaultRun run_killed_at(const std::vector<std::string>& args, RunOptions options,
                           const std::string& call, long when);

  private:
    FaultRun pause(const std::vector<std::string>& args, RunOptions options,
                   const std::function<void(pid_t)>& meanwhile);

    // Open to every user (sticky), for a run that drops root's rights.
    TempDir trace_directory_;
};

}  // namespace mcidwex::testing
