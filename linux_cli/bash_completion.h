#pragma once

#include <string>

namespace mcidwex {

// The bash completion of mcidwex, made from the option table (option_table.h): the Linux
// command line's options for a word that begins with "-", nothing for an option's value
// (-j N, -e EXT, -g GLOB, --in-place=SUFFIX: none is a file name), and file names otherwise,
// also for every word of the DOS command line and after "--".
std::string bash_completion_script();

}  // namespace mcidwex
