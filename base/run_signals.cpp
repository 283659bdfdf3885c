#include "base/run_signals.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iterator>

#include "base/job_control.h"

namespace mcidwex {
namespace {

constexpr auto kTerminationGrace = std::chrono::seconds(1);

// What a signal does to a run.
enum class Action : unsigned char {
    // The run ends at the next checkpoint.
    End,
    // The first is remembered (deferred_signal()); a second one, of any row that remembers,
    // ends the run.
    Remember,
    // Ctrl-Z: served at the next checkpoint (JobControl).
    Stop,
    // The process was continued: the terminal is taken again at the next checkpoint.
    Continue,
};

// One row per signal a run handles: its action under each break-key policy, in the order of
// BreakKey's values (Deferred, Terminates, FinishesTheFile).
struct SignalRule {
    int signal_number;
    Action actions[3];
};

static_assert(static_cast<int>(BreakKey::Deferred) == 0 &&
              static_cast<int>(BreakKey::Terminates) == 1 &&
              static_cast<int>(BreakKey::FinishesTheFile) == 2);
using enum Action;
constexpr SignalRule kRules[] = {
    {SIGINT, {Remember, End, Remember}},
    {SIGQUIT, {Remember, End, Remember}},
    {SIGTERM, {End, End, Remember}},
    {SIGHUP, {End, End, Remember}},
    // One a user sends; the file-size limit's own is ignored (the write fails with EFBIG).
    {SIGXFSZ, {End, End, End}},
    {SIGXCPU, {End, End, End}},
    {SIGALRM, {End, End, End}},
    {SIGUSR1, {End, End, End}},
    {SIGUSR2, {End, End, End}},
    {SIGTSTP, {Stop, Stop, Stop}},
    {SIGCONT, {Continue, Continue, Continue}},
};

bool is_job_control(const SignalRule& rule) {
    return rule.actions[0] == Stop || rule.actions[0] == Continue;
}

// Atomics, not volatile flags: the handler runs on one thread while the workers and the
// writer thread read them. Lock-free, so the handler may set them.
using SignalFlag = std::atomic<std::sig_atomic_t>;
static_assert(SignalFlag::is_always_lock_free);
// The run's policy (a BreakKey), set before the handler is installed.
SignalFlag g_policy = 0;
SignalFlag g_ending_signal = 0;
SignalFlag g_remembered_signal = 0;
SignalFlag g_stop_requested = 0;
SignalFlag g_continued = 0;

TerminalOwner* g_owner = nullptr;
// The owner could not take the terminal again yet (the run continued in the background).
bool g_owner_waiting = false;

// The end of the grace period in clock ticks, 0 until the first question; asked by any thread.
std::atomic<std::chrono::steady_clock::rep> g_grace_end = 0;

void request_ending(int signal_number) {
    if (g_ending_signal == 0) g_ending_signal = signal_number;
}

// The kernel's own SIGXFSZ for a write beyond the file-size limit comes as if the process had
// sent it to itself; one from kill(1) names its sender.
bool from_file_size_limit(const siginfo_t* info) {
    return info->si_code > 0 || (info->si_code == SI_USER && info->si_pid == ::getpid());
}

void on_signal(int signal_number, siginfo_t* info, void*) {
    if (signal_number == SIGXFSZ && from_file_size_limit(info)) return;
    for (const SignalRule& rule : kRules) {
        if (rule.signal_number != signal_number) continue;
        switch (rule.actions[static_cast<std::size_t>(g_policy)]) {
            case End:
                request_ending(signal_number);
                break;
            case Remember:
                if (g_remembered_signal != 0) {
                    request_ending(signal_number);
                } else {
                    g_remembered_signal = signal_number;
                }
                break;
            case Stop:
                g_stop_requested = 1;
                break;
            case Continue:
                g_continued = 1;
                break;
        }
        return;
    }
}

// One signal's handling for as long as a run wants it, and the caller's afterwards.
class HandledSignal {
  public:
    // No SA_RESTART: a blocking call returns EINTR, so the run reaches a checkpoint.
    void install(int signal_number) {
        signal_number_ = signal_number;
        sigaction(signal_number, nullptr, &saved_);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if ((saved_.sa_flags & SA_SIGINFO) == 0 && saved_.sa_handler == SIG_IGN) return;
        struct sigaction action = {};
        action.sa_sigaction = on_signal;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
        installed_ = true;
    }
    void restore() {
        if (installed_) sigaction(signal_number_, &saved_, nullptr);
        installed_ = false;
    }

  private:
    int signal_number_ = 0;
    struct sigaction saved_ = {};
    bool installed_ = false;
};

HandledSignal g_handled[std::size(kRules)];
struct sigaction g_saved_pipe = {};

// Installs, or gives back, the rows of the run (job_control false) or of JobControl.
void install_rules(bool job_control) {
    for (std::size_t i = 0; i < std::size(kRules); ++i) {
        if (is_job_control(kRules[i]) == job_control) g_handled[i].install(kRules[i].signal_number);
    }
}

void restore_rules(bool job_control) {
    for (std::size_t i = 0; i < std::size(kRules); ++i) {
        if (is_job_control(kRules[i]) == job_control) g_handled[i].restore();
    }
}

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
    g_ending_signal = 0;
    g_remembered_signal = 0;
    g_grace_end = 0;
    g_policy = static_cast<std::sig_atomic_t>(break_key);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_saved_pipe);
    install_rules(false);
}

RunSignals::~RunSignals() {
    restore_rules(false);
    sigaction(SIGPIPE, &g_saved_pipe, nullptr);
}

JobControl::JobControl(TerminalOwner& owner) {
    g_owner = &owner;
    g_owner_waiting = false;
    g_stop_requested = 0;
    g_continued = 0;
    install_rules(true);
}

JobControl::~JobControl() {
    restore_rules(true);
    g_owner = nullptr;
}

int deferred_signal() {
    return g_remembered_signal;
}

bool ending_requested() {
    return g_ending_signal != 0 ||
           (g_policy == static_cast<std::sig_atomic_t>(BreakKey::FinishesTheFile) &&
            g_remembered_signal != 0);
}

int signal_to_end_by() {
    return g_ending_signal != 0 ? g_ending_signal : g_remembered_signal;
}

bool checkpoint_due() {
    // A stop or continue counts only where checkpoint() serves it (and so clears it).
    return g_ending_signal != 0 ||
           (g_owner != nullptr && (g_stop_requested != 0 || g_continued != 0));
}

void checkpoint() {
    if (g_ending_signal == 0 && (g_stop_requested != 0 || g_continued != 0 || g_owner_waiting)) {
        serve_job_control();
    }
    if (g_ending_signal != 0) throw Terminated{g_ending_signal};
}

std::chrono::milliseconds termination_grace_left() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    // The first thread to ask starts the period; the others read the end it set.
    Clock::rep end = 0;
    const Clock::rep wanted = (now + kTerminationGrace).time_since_epoch().count();
    if (g_grace_end.compare_exchange_strong(end, wanted)) end = wanted;
    const Clock::time_point grace_end{Clock::duration(end)};
    if (now >= grace_end) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(grace_end - now);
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
