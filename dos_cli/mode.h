#pragma once

#include <vector>

#include "dos_cli/file_name.h"
#include "dos_cli/run_sequence.h"

namespace mcidwex {

// The usage screen for no words or a help switch as the first word ("/?" or "-?"); otherwise
// the number of words decides: one or two name the files, more are TooManyWords.
Mode choose_mode(const std::vector<FileName>& words);

}  // namespace mcidwex
