/*
 * Turns a fatal error into its one-line report and shows it on the console, holding the screen
 * until a key is pressed if someone is there to press one.
 */
#include "console/fatal_report.h"

#include <cstdio>

namespace mcidwex {
namespace {

constexpr std::string_view kModuleName = "ZOR2    ";

}  // namespace

std::string fatal_report_text(const FatalError& error) {
    // Four hex digits, a colon, four more digits and the closing null fill the ten bytes exactly,
    // as in 0301:0010.
    char address[10];
    std::snprintf(address, sizeof address, "%04X:%04X", error.site().segment, error.site().offset);
    std::string text(error_text(error.error()));
    text += " in module ";
    text += kModuleName;
    text += " at address ";
    text += address;
    return text;
}

void report_fatal_error(ProgramConsole& program_console, const FatalError& error) {
    Console& console = program_console.console();
    console.write_line("");
    console.write_line(fatal_report_text(error));
    if (!program_console.interactive()) return;
    console.write_line("");
    console.write_text("Hit any key to return to system");
    program_console.wait_for_key();
    console.write_line("");
}

}  // namespace mcidwex
