#pragma once

#include <string>
#include <vector>

#include "screen/console.h"

namespace mcidwex {

enum class Mode { Usage, OneFile, TwoFile, TooManyWords };

// Banner, code table, command tail, mode, report lines, conversion: one run from its start to
// its normal end. Failures arrive as FatalError.
void run_sequence(Console& console, const std::vector<std::string>& arguments);

void write_banner(Console& console);

}  // namespace mcidwex
