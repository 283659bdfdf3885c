#pragma once

#include <chrono>

namespace mcidwex {

// Thrown at the next checkpoint after a signal that ends the run, so the run unwinds through
// its normal end (output cut, terminal restored) before the signal is raised again.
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
    // For a run of many files: the first press, or a first SIGTERM or SIGHUP, is remembered
    // (deferred_signal()) so that the run can stop once the file in progress is done; a second
    // one ends the run as SIGTERM does.
    FinishesTheFile,
};

// Signal handling for the whole run, one handler by a table of what each signal does under
// each BreakKey. Promises: SIGPIPE ignored (a reader of standard output that goes away must
// not stop the conversion); every signal that ends a run (SIGTERM, SIGHUP, SIGXFSZ sent by a
// user, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, the break key as above) becomes a Terminated at
// the next checkpoint, a repeat changing nothing; a file-size limit's own SIGXFSZ ignored (the
// write fails with EFBIG); a signal the caller ignores (nohup) stays ignored; the previous
// handling back on destruction.
class RunSignals {
  public:
    explicit RunSignals(BreakKey break_key);
    ~RunSignals();
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;
};

// Whether the run has been asked to end: a terminating signal, or one remembered in a
// FinishesTheFile run. Output then waits only briefly for a stalled reader.
bool ending_requested();
// The signal the process is to end by once the run is over: a terminating one, else one
// remembered; 0 when none came. Also after RunSignals is gone, for one that came late.
int signal_to_end_by();
// The signal remembered during this run for the run to hand back (Deferred) or to stop at
// (FinishesTheFile); 0 when none came.
int deferred_signal();
// A checkpoint: a pending stop or continue is served (JobControl), then Terminated is thrown
// when a signal that ends the run has arrived.
void checkpoint();
// Whether a signal has come that checkpoint() acts on: one that ends the run, a stop or a
// continue. With the signals blocked, a wait checks this first so that none is lost.
bool checkpoint_due();
// How much longer output may wait for a stalled reader (a terminal stopped with Ctrl-S, a full
// pipe) once termination has been requested: what is left of a short grace period that begins
// with the first question.
std::chrono::milliseconds termination_grace_left();
// After the run has unwound: restores the default action of the signal and raises it, so the
// caller sees the process ended by that signal (without a core file).
[[noreturn]] void raise_default(int signal_number);

}  // namespace mcidwex
