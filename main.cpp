#include <new>
#include <string>
#include <vector>

#include "base/run_signals.h"
#include "base/standard_descriptors.h"
#include "dos_cli/dos_command_line.h"
#include "linux_cli/linux_command_line.h"

// Picks the command line from the first argument: options first is the Linux command line,
// anything else the DOS one.
int main(int argc, char** argv) {
    mcidwex::open_missing_standard_descriptors();
    // Memory so short that not even the arguments can be copied leaves no room to throw either.
    std::set_new_handler(mcidwex::chooses_linux_command_line(argc > 1 ? argv[1] : nullptr)
                             ? mcidwex::report_linux_out_of_memory_at_start
                             : mcidwex::report_out_of_memory_at_start);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::set_new_handler(nullptr);
    const mcidwex::RunOutcome outcome = mcidwex::chooses_linux_command_line(arguments)
                                            ? mcidwex::run_linux_command_line(arguments)
                                            : mcidwex::run_dos_command_line(arguments);
    // Also a signal that came after the run's last checkpoint (while a summary or the last of
    // the screen was written), or the DOS command line's break key, handed back now.
    const int signal = outcome.signal != 0 ? outcome.signal : mcidwex::signal_to_end_by();
    if (signal != 0) mcidwex::raise_default(signal);
    return outcome.status;
}
