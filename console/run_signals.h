#pragma once

namespace mcidwex {

// Thrown at the next checkpoint after SIGTERM or SIGHUP, so the run unwinds through its normal
// end (output flushed, terminal restored) before the signal is raised again.
struct Terminated {
    int signal_number;
};

// Signal handling for the whole run: the break key (SIGINT, SIGQUIT) and SIGPIPE are ignored,
// and SIGTERM and SIGHUP are turned into a Terminated at the next checkpoint. The destructor brings
// the previous handling back.
class RunSignals {
  public:
    RunSignals();
    ~RunSignals();
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;
};

bool termination_requested();
// A checkpoint: throws Terminated when a terminating signal has arrived.
void throw_if_terminated();
// After the run has unwound: restores the default action of the signal and raises it, so the
// caller sees the process ended by that signal.
[[noreturn]] void raise_default(int signal_number);

}  // namespace mcidwex
