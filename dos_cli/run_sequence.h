#pragma once

#include <string>
#include <vector>

#include "screen/console.h"

namespace mcidwex {

// Banner, code table, command tail, mode, report lines, conversion: one run from its start to
// its normal end. Failures arrive as FatalError.
void run_sequence(Console& console, const std::vector<std::string>& arguments);

}  // namespace mcidwex
