#include "dos_cli/dos_command_line.h"

#include <unistd.h>

#include <memory>
#include <new>
#include <optional>

#include "base/byte_sink.h"
#include "base/error_sites.h"
#include "base/fatal_error.h"
#include "base/run_signals.h"
#include "dos_cli/fatal_report.h"
#include "dos_cli/run_sequence.h"
#include "screen/console.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::OutOfMemory& kSites = kErrorSites.out_of_memory;

struct Failure {
    Error error;
    Site site;
};

// The run on its console, and its fatal-error report.
RunOutcome run_on_console(const std::vector<std::string>& arguments) {
    RunOutcome outcome;
    std::unique_ptr<Console> opened;
    std::optional<Failure> failure;
    try {
        opened = Console::open();
    } catch (const std::bad_alloc&) {
        failure = Failure{Error::OutOfMemory, kSites.for_console};
    }
    Console& console = opened ? *opened : Console::without_memory();
    if (opened) {
        try {
            run_sequence(console, arguments);
            // A redirected transcript's lines are written by now, or their failure is the run's.
            console.flush();
        } catch (const FatalError& error) {
            failure = Failure{error.error(), error.site()};
        } catch (const std::bad_alloc&) {
            // Also when memory is too short to make the FatalError of another failure.
            failure = Failure{Error::OutOfMemory, kSites.in_run};
        } catch (const Terminated& t) {
            outcome.signal = t.signal_number;
        }
    }
    if (failure) {
        try {
            report_fatal_error(console, failure->error, failure->site);
        } catch (const Terminated& t) {
            outcome.signal = t.signal_number;
        }
        outcome.status = static_cast<int>(failure->error);
    }
    console.end();
    return outcome;
}

// A word after the first that begins with "-" is an option typed after a name ("a.ans -v"),
// or "-" for standard output: never a name to write to. Refused before the banner, as the
// Linux command line refuses a usage error, since that is the line the user meant.
bool refuses_misplaced_option(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].starts_with('-')) continue;
        const std::string message = "mcidwex: options go before the file names: '" + arguments[i] +
                                    "'\nTry 'mcidwex --help' for more information.\n";
        ByteSink(STDERR_FILENO, message.size()).append(message);
        return true;
    }
    return false;
}

constexpr int kUsageStatus = 2;

}  // namespace

void report_out_of_memory_at_start() {
    Console& console = Console::without_memory();
    report_fatal_error(console, Error::OutOfMemory, kSites.at_start);
    console.end();
    ::_exit(static_cast<int>(Error::OutOfMemory));
}

RunOutcome run_dos_command_line(const std::vector<std::string>& arguments) {
    if (refuses_misplaced_option(arguments)) return RunOutcome{.status = kUsageStatus};
    RunSignals signals(BreakKey::Deferred);
    return run_on_console(arguments);
}

}  // namespace mcidwex
