#pragma once

#include <string>

#include "console/fatal_error.h"
#include "console/program_console.h"

namespace mcidwex {

// "TEXT in module ZOR2     at address SSSS:OOOO"
std::string fatal_report_text(const FatalError& error);

// Writes the report at the console's cursor and, when both ends are terminals, waits for a key.
void report_fatal_error(ProgramConsole& program_console, const FatalError& error);

}  // namespace mcidwex
