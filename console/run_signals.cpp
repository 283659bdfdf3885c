#include "console/run_signals.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iterator>

namespace mcidwex {
namespace {

volatile std::sig_atomic_t g_pending_signal = 0;

// The break key, and SIGPIPE: a reader of the transcript that goes away must not stop the
// conversion, whose output file is what matters.
constexpr int kIgnored[] = {SIGINT, SIGQUIT, SIGPIPE};
constexpr int kTerminating[] = {SIGTERM, SIGHUP};

struct sigaction g_saved_ignored[std::size(kIgnored)];
struct sigaction g_saved_terminating[std::size(kTerminating)];

void on_terminating_signal(int signal_number) {
    if (g_pending_signal != 0) {
        // A second request while the run unwinds: end at once.
        ::signal(signal_number, SIG_DFL);
        ::raise(signal_number);
        return;
    }
    g_pending_signal = signal_number;
}

}  // namespace

RunSignals::RunSignals() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < std::size(kIgnored); ++i) {
        sigaction(kIgnored[i], &ignore, &g_saved_ignored[i]);
    }

    // No SA_RESTART: a blocking read or write returns EINTR, so the run reaches a checkpoint.
    struct sigaction terminate = {};
    terminate.sa_handler = on_terminating_signal;
    sigemptyset(&terminate.sa_mask);
    for (std::size_t i = 0; i < std::size(kTerminating); ++i) {
        sigaction(kTerminating[i], nullptr, &g_saved_terminating[i]);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (g_saved_terminating[i].sa_handler != SIG_IGN) {
            sigaction(kTerminating[i], &terminate, nullptr);
        }
    }
}

RunSignals::~RunSignals() {
    for (std::size_t i = 0; i < std::size(kTerminating); ++i) {
        sigaction(kTerminating[i], &g_saved_terminating[i], nullptr);
    }
    for (std::size_t i = 0; i < std::size(kIgnored); ++i) {
        sigaction(kIgnored[i], &g_saved_ignored[i], nullptr);
    }
}

bool termination_requested() {
    return g_pending_signal != 0;
}

void throw_if_terminated() {
    if (g_pending_signal != 0) throw Terminated{g_pending_signal};
}

void raise_default(int signal_number) {
    ::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

}  // namespace mcidwex
