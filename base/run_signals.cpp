#include "base/run_signals.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <iterator>

#include "base/job_control.h"

namespace mcidwex {
namespace {

constexpr auto kTerminationGrace = std::chrono::seconds(1);

volatile std::sig_atomic_t g_terminating_signal = 0;
volatile std::sig_atomic_t g_deferred_signal = 0;
volatile std::sig_atomic_t g_break_key_terminates = 0;
volatile std::sig_atomic_t g_hangup_and_term_deferred = 0;
volatile std::sig_atomic_t g_stop_requested = 0;
volatile std::sig_atomic_t g_continued = 0;

TerminalOwner* g_owner = nullptr;
// The owner could not take the terminal again yet (the run continued in the background).
bool g_owner_waiting = false;

bool g_grace_started = false;
std::chrono::steady_clock::time_point g_grace_end;

constexpr int kTerminating[] = {SIGTERM, SIGHUP, SIGXFSZ, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};
constexpr int kBreakKeys[] = {SIGINT, SIGQUIT};

void request_termination(int signal_number) {
    if (g_terminating_signal == 0) g_terminating_signal = signal_number;
}

// The kernel's own SIGXFSZ for a write beyond the file-size limit comes as if the process had
// sent it to itself; one from kill(1) names its sender.
bool from_file_size_limit(const siginfo_t* info) {
    return info->si_code > 0 || (info->si_code == SI_USER && info->si_pid == ::getpid());
}

// The first is remembered, a second ends the run.
void defer_once(int signal_number) {
    if (g_deferred_signal != 0) {
        request_termination(signal_number);
    } else {
        g_deferred_signal = signal_number;
    }
}

void on_terminating_signal(int signal_number, siginfo_t* info, void*) {
    if (signal_number == SIGXFSZ && from_file_size_limit(info)) return;
    if (g_hangup_and_term_deferred != 0 && (signal_number == SIGTERM || signal_number == SIGHUP)) {
        defer_once(signal_number);
    } else {
        request_termination(signal_number);
    }
}

void on_break_key(int signal_number, siginfo_t*, void*) {
    if (g_break_key_terminates != 0) {
        request_termination(signal_number);
    } else {
        defer_once(signal_number);
    }
}

void on_stop_key(int) {
    g_stop_requested = 1;
}

void on_continue(int) {
    g_continued = 1;
}

// One signal's handling for as long as a run wants it, and the caller's afterwards.
class HandledSignal {
  public:
    // No SA_RESTART: a blocking call returns EINTR, so the run reaches a checkpoint.
    void install(int signal_number, void (*handler)(int, siginfo_t*, void*)) {
        struct sigaction action = {};
        action.sa_sigaction = handler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        install(signal_number, action);
    }
    void install(int signal_number, void (*handler)(int)) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        install(signal_number, action);
    }
    void restore() {
        if (installed_) sigaction(signal_number_, &saved_, nullptr);
        installed_ = false;
    }

  private:
    void install(int signal_number, const struct sigaction& action) {
        signal_number_ = signal_number;
        sigaction(signal_number, nullptr, &saved_);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if ((saved_.sa_flags & SA_SIGINFO) == 0 && saved_.sa_handler == SIG_IGN) return;
        sigaction(signal_number, &action, nullptr);
        installed_ = true;
    }

    int signal_number_ = 0;
    struct sigaction saved_ = {};
    bool installed_ = false;
};

HandledSignal g_terminating[std::size(kTerminating)];
HandledSignal g_break_keys[std::size(kBreakKeys)];
struct sigaction g_saved_pipe = {};
HandledSignal g_stop;
HandledSignal g_continue;

sigset_t set_unblocked(int signal_number) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigset_t before;
    sigprocmask(SIG_UNBLOCK, &set, &before);
    return before;
}

// Stops the way Ctrl-Z stops a program that does not catch it. In an orphaned process group
// the system discards the stop, and the run simply goes on.
void stop_now() {
    struct sigaction stop_default = {};
    stop_default.sa_handler = SIG_DFL;
    sigemptyset(&stop_default.sa_mask);
    struct sigaction ours;
    sigaction(SIGTSTP, &stop_default, &ours);
    const sigset_t mask = set_unblocked(SIGTSTP);
    ::raise(SIGTSTP);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
}

void serve_job_control() {
    if (g_owner == nullptr) return;
    if (g_stop_requested != 0) {
        g_owner->give_back();
        stop_now();
        // Presses of Ctrl-Z before the stop are one stop.
        g_stop_requested = 0;
        g_owner_waiting = true;
    }
    if (g_continued != 0) {
        g_continued = 0;
        g_owner_waiting = true;
    }
    if (g_owner_waiting) g_owner_waiting = !g_owner->take_again();
}

}  // namespace

RunSignals::RunSignals(BreakKey break_key) {
    g_terminating_signal = 0;
    g_deferred_signal = 0;
    g_grace_started = false;
    g_break_key_terminates = break_key == BreakKey::Terminates ? 1 : 0;
    g_hangup_and_term_deferred = break_key == BreakKey::FinishesTheFile ? 1 : 0;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_saved_pipe);
    for (std::size_t i = 0; i < std::size(kTerminating); ++i) {
        g_terminating[i].install(kTerminating[i], on_terminating_signal);
    }
    for (std::size_t i = 0; i < std::size(kBreakKeys); ++i) {
        g_break_keys[i].install(kBreakKeys[i], on_break_key);
    }
}

RunSignals::~RunSignals() {
    for (auto& handled : g_break_keys) handled.restore();
    for (auto& handled : g_terminating) handled.restore();
    sigaction(SIGPIPE, &g_saved_pipe, nullptr);
}

JobControl::JobControl(TerminalOwner& owner) {
    g_owner = &owner;
    g_owner_waiting = false;
    g_stop_requested = 0;
    g_continued = 0;
    g_stop.install(SIGTSTP, on_stop_key);
    g_continue.install(SIGCONT, on_continue);
}

JobControl::~JobControl() {
    g_continue.restore();
    g_stop.restore();
    g_owner = nullptr;
}

int deferred_signal() {
    return g_deferred_signal;
}

bool ending_requested() {
    return g_terminating_signal != 0 || (g_hangup_and_term_deferred != 0 && g_deferred_signal != 0);
}

int signal_to_end_by() {
    return g_terminating_signal != 0 ? g_terminating_signal : g_deferred_signal;
}

void checkpoint() {
    if (g_terminating_signal == 0 &&
        (g_stop_requested != 0 || g_continued != 0 || g_owner_waiting)) {
        serve_job_control();
    }
    if (g_terminating_signal != 0) throw Terminated{g_terminating_signal};
}

std::chrono::milliseconds termination_grace_left() {
    const auto now = std::chrono::steady_clock::now();
    if (!g_grace_started) {
        g_grace_started = true;
        g_grace_end = now + kTerminationGrace;
    }
    if (now >= g_grace_end) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(g_grace_end - now);
}

void raise_default(int signal_number) {
    // A deliberate ending is no crash: SIGQUIT, SIGXCPU and SIGXFSZ would otherwise dump core.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    ::signal(signal_number, SIG_DFL);
    set_unblocked(signal_number);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

}  // namespace mcidwex
