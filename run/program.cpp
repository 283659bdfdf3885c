#include "run/program.h"

#include <new>
#include <optional>

#include "console/fatal_error.h"
#include "console/fatal_report.h"
#include "console/program_console.h"
#include "console/run_signals.h"
#include "run/run_sequence.h"

namespace mcidwex {
namespace {

constexpr Site kSiteOutOfMemory{0x0203, 0x0010};

}  // namespace

int run_program(const std::vector<std::string>& arguments) {
    std::optional<int> terminated_by;
    int status = 0;
    {
        RunSignals signals(BreakKey::Deferred);
        const auto program_console = ProgramConsole::open();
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
                terminated_by = t.signal_number;
            }
        } catch (const Terminated& t) {
            terminated_by = t.signal_number;
        }
        program_console->end();
    }
    if (terminated_by) raise_default(*terminated_by);
    return status;
}

}  // namespace mcidwex
