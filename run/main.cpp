#include <string>
#include <vector>

#include "run/program.h"

int main(int argc, char** argv) {
    return mcidwex::run_program(std::vector<std::string>(argv + 1, argv + argc));
}
