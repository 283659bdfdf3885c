#pragma once

#include <vector>

#include "conversion/file_name.h"
#include "run/run_sequence.h"

namespace mcidwex {

// The usage screen for no words or a help switch as the first word ("/?", "-?", and for Unix
// habits "--help" and "-h"); otherwise the number of words decides.
Mode choose_mode(const std::vector<FileName>& words);

}  // namespace mcidwex
