#pragma once

#include "screen/console.h"

namespace mcidwex {

// How to call the program, below the banner; touches no file.
void show_usage_screen(Console& console);

}  // namespace mcidwex
