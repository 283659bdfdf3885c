#pragma once

// A run started by the test itself (on a terminal, say) held by the fault-injection library
// right before its first call of a name: the test sees when it waits there, acts meanwhile,
// and lets it go on. For a run the test starts and waits for, FaultInjector::run_pausing_on()
// does it all.

#include <sys/types.h>

#include <string>

#include "tests/support/process_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {

class HeldCall {
  public:
    // Before the run is started; FaultInjector::why_not() tells whether it can be.
    explicit HeldCall(const std::string& call);
    ~HeldCall();
    HeldCall(const HeldCall&) = delete;
    HeldCall& operator=(const HeldCall&) = delete;

    // The options for the run: the library preloaded, told to hold the run at the call.
    RunOptions options(RunOptions options) const;
    // Whether the run waits at the call, without waiting for it; its process id then in pid().
    bool reached();
    pid_t pid() const { return pid_; }
    // Lets the run, held at the call, go on (once).
    void release();

  private:
    std::string call_;
    // Open to every user (sticky), for a run that drops root's rights.
    TempDir fifo_directory_;
    int paused_ = -1;  // read without waiting: the process id, in digits, once held
    pid_t pid_ = 0;
    bool released_ = false;
};

}  // namespace mcidwex::testing
