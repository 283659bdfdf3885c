#include <cstdio>
#include <string>

#include "linux_cli/bash_completion.h"

// Prints the bash completion at build time, for the package and `cmake --install` to install.
int main() {
    const std::string script = mcidwex::bash_completion_script();
    const bool written = std::fwrite(script.data(), 1, script.size(), stdout) == script.size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}
