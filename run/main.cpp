#include <string>
#include <vector>

#include "console/standard_descriptors.h"
#include "run/linux_door.h"
#include "run/program.h"

int main(int argc, char** argv) {
    mcidwex::open_missing_standard_descriptors();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (mcidwex::chooses_linux_door(arguments)) return mcidwex::run_linux_door(arguments);
    return mcidwex::run_program(arguments);
}
