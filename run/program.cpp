#include "run/program.h"

#include <new>

#include "console/fatal_error.h"
#include "console/fatal_report.h"
#include "console/program_console.h"
#include "console/run_signals.h"
#include "run/run_sequence.h"

namespace mcidwex {
namespace {

constexpr Site kSiteOutOfMemory{0x0203, 0x0010};

// The run on its console, and its fatal-error report. Returns the exit status; a signal that
// ended the run is left in ending_signal.
int run_on_console(const std::vector<std::string>& arguments, int& ending_signal) {
    const auto program_console = ProgramConsole::open();
    int status = 0;
    try {
        try {
            run_sequence(program_console->console(), arguments);
        } catch (const std::bad_alloc&) {
            throw FatalError(Error::OutOfMemory, kSiteOutOfMemory);
        }
    } catch (const FatalError& error) {
        status = error.number();
        try {
            report_fatal_error(*program_console, error);
        } catch (const Terminated& t) {
            ending_signal = t.signal_number;
        }
    } catch (const Terminated& t) {
        ending_signal = t.signal_number;
    }
    program_console->end();
    return status;
}

}  // namespace

int run_program(const std::vector<std::string>& arguments) {
    int ending_signal = 0;
    int status = 0;
    {
        RunSignals signals(BreakKey::Deferred);
        status = run_on_console(arguments, ending_signal);
        // A signal that came after the last checkpoint still ends the process; else the
        // break key pressed during the run is handed back.
        if (ending_signal == 0) {
            try {
                throw_if_terminated();
            } catch (const Terminated& t) {
                ending_signal = t.signal_number;
            }
        }
        if (ending_signal == 0) ending_signal = signals.deferred_signal();
    }
    if (ending_signal != 0) raise_default(ending_signal);
    return status;
}

}  // namespace mcidwex
