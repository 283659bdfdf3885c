#pragma once

namespace mcidwex {

// How a run of either command line ends: an exit status, or (when `signal` is not 0) by
// raising that signal once everything is written and given back (main does).
struct RunOutcome {
    int status = 0;
    int signal = 0;
};

}  // namespace mcidwex
