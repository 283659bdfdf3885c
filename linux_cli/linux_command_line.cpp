/*
 * Carries a run from its argument list to its RunOutcome. The arguments are parsed first, so a
 * usage error ends with status 2 before the code table is loaded; help and version then write
 * their text and return, while the other modes get the table and the signal setup before their own
 * function takes over. Failures travel as exceptions: failed output and exhausted memory become a
 * status, Terminated becomes a signal number. The StatusLine is made before the parsing because
 * the messages go through it, and a fixed text stands in when it cannot be made.
 */
#include "linux_cli/linux_command_line.h"

#include <unistd.h>

#include <new>
#include <optional>
#include <string_view>
#include <variant>

#include "base/run_signals.h"
#include "core/code_table.h"
#include "linux_cli/check_mode.h"
#include "linux_cli/help.h"
#include "linux_cli/in_place_batch.h"
#include "linux_cli/options.h"
#include "linux_cli/restore_batch.h"
#include "linux_cli/standard_output.h"
#include "linux_cli/status_line.h"
#include "linux_cli/stdout_mode.h"

namespace mcidwex {
namespace {

constexpr int kUsageStatus = 2;

RunOutcome run_mode(const LinuxOptions& options, StatusLine& line, StandardOutput& out) {
    if (options.mode == LinuxMode::Help) {
        out.write(help_text());
        return {};
    }
    if (options.mode == LinuxMode::Version) {
        out.write(version_text());
        return {};
    }
    CodeTable table;
    table.load();
    // Many files stop between two of them; a stream stops at once.
    RunSignals signals(options.mode == LinuxMode::Stdout ? BreakKey::Terminates
                                                         : BreakKey::FinishesTheFile);
    switch (options.mode) {
        case LinuxMode::InPlace:
            return run_in_place(options, table, line);
        case LinuxMode::Check:
            return run_check(options, table, line, out);
        case LinuxMode::Restore:
            return run_restore(options, table, line);
        // Stdout alone gets here: Help and Version have returned above.
        default:
            return run_stdout(options, table, line);
    }
}

RunOutcome run_with_options(const std::vector<std::string>& arguments, StatusLine& line) {
    const auto parsed = parse_linux_options(arguments);
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        line.print("mcidwex: " + usage->message);
        line.print("Try 'mcidwex --help' for more information.");
        return {.status = kUsageStatus};
    }
    StandardOutput out;
    RunOutcome outcome;
    try {
        outcome = run_mode(std::get<LinuxOptions>(parsed), line, out);
        // Flushed inside the try block, so that a failure that shows up only when the last text
        // goes out is reported too.
        out.flush();
    } catch (const OutputFailure& failure) {
        line.print("mcidwex: standard output: " + std::string(error_text(failure.error)));
        // Replaces the status the mode returned, so a run whose output was lost does not keep a
        // success status; a signal already in the outcome stays.
        outcome.status = static_cast<int>(failure.error);
    }
    return outcome;
}

constexpr std::string_view kOutOfMemoryLine = "mcidwex: Out of memory\n";

// Without memory: from static storage, past any buffer.
void write_out_of_memory() noexcept {
    (void)!::write(STDERR_FILENO, kOutOfMemoryLine.data(), kOutOfMemoryLine.size());
}

}  // namespace

bool chooses_linux_command_line(const std::vector<std::string>& arguments) {
    return chooses_linux_command_line(arguments.empty() ? nullptr : arguments[0].c_str());
}

// An empty first argument fails the test of first[0] and gives false; "-" alone and "-i" give
// true, "-?" gives false.
bool chooses_linux_command_line(const char* first) noexcept {
    return first != nullptr && first[0] == '-' && std::string_view(first) != "-?";
}

void report_linux_out_of_memory_at_start() noexcept {
    write_out_of_memory();
    ::_exit(static_cast<int>(Error::OutOfMemory));
}

RunOutcome run_linux_command_line(const std::vector<std::string>& arguments) {
    constexpr RunOutcome kWithoutMemory{.status = static_cast<int>(Error::OutOfMemory)};
    // Outlives both try blocks: the second handler still prints through the line, while a failure
    // to make it is caught apart.
    std::optional<StatusLine> line;
    try {
        line.emplace(STDERR_FILENO);
    } catch (const std::bad_alloc&) {
        write_out_of_memory();  // not even the line's buffer
        return kWithoutMemory;
    }
    try {
        return run_with_options(arguments, *line);
    } catch (const std::bad_alloc&) {
        // Also while the options are read (no file touched), and for the pool's own
        // bookkeeping, after the summary of what was done.
        line->print_without_memory(kOutOfMemoryLine.substr(0, kOutOfMemoryLine.size() - 1));
        return kWithoutMemory;
    } catch (const Terminated& terminated) {
        return {.signal = terminated.signal_number};
    }
}

}  // namespace mcidwex
