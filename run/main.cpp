#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "console/fatal_error.h"
#include "console/fatal_report.h"
#include "console/program_console.h"
#include "console/standard_descriptors.h"
#include "run/linux_door.h"
#include "run/program.h"

namespace {

constexpr mcidwex::Site kSiteOutOfMemoryAtStart{0x0203, 0x0030};

// Memory so short that not even the arguments can be copied leaves no room to throw either:
// the report is written from static storage instead.
[[noreturn]] void out_of_memory_at_start() {
    mcidwex::ProgramConsole& console = mcidwex::ProgramConsole::without_memory();
    mcidwex::report_fatal_error(console, mcidwex::Error::OutOfMemory, kSiteOutOfMemoryAtStart);
    console.end();
    ::_exit(static_cast<int>(mcidwex::Error::OutOfMemory));
}

}  // namespace

int main(int argc, char** argv) {
    mcidwex::open_missing_standard_descriptors();
    std::set_new_handler(out_of_memory_at_start);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::set_new_handler(nullptr);
    if (mcidwex::chooses_linux_door(arguments)) return mcidwex::run_linux_door(arguments);
    return mcidwex::run_program(arguments);
}
