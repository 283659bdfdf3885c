#pragma once

namespace mcidwex {

// Thrown at the next checkpoint after SIGTERM or SIGHUP, so the run unwinds through its normal
// end (output flushed, terminal restored) before the signal is raised again.
struct Terminated {
    int signal_number;
};

// What the break key (Ctrl-C, Ctrl-\) does to a run.
enum class BreakKey {
    // The run goes on undisturbed; the first press is remembered and handed back once the
    // run is over (deferred_signal()); a second press ends the run as SIGTERM does.
    Deferred,
    // The first press ends the run as SIGTERM does.
    Terminates,
};

// Signal handling for the whole run: SIGPIPE is ignored (a reader of the transcript that goes
// away must not stop the conversion), and every signal that ends a run (SIGTERM, SIGHUP,
// SIGXFSZ sent by a user, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, and the break key as above)
// becomes a Terminated at the next checkpoint. The destructor brings the previous handling
// back.
class RunSignals {
  public:
    explicit RunSignals(BreakKey break_key);
    ~RunSignals();
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;

    // The break-key signal remembered during a Deferred run, 0 when none came.
    int deferred_signal() const;
};

bool termination_requested();
// A checkpoint: throws Terminated when a terminating signal has arrived.
void throw_if_terminated();
// After the run has unwound: restores the default action of the signal and raises it, so the
// caller sees the process ended by that signal.
[[noreturn]] void raise_default(int signal_number);

}  // namespace mcidwex
