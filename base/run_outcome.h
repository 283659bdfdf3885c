#pragma once

namespace mcidwex {

// How a run ends: an exit status, or (when `signal` is not 0) by raising that signal
// (raise_default) once everything is written and given back.
struct RunOutcome {
    int status = 0;
    int signal = 0;
};

}  // namespace mcidwex
