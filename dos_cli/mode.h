#pragma once

#include <vector>

#include "dos_cli/file_name.h"

namespace mcidwex {

enum class Mode { Usage, OneFile, TwoFile, TooManyWords };

// The usage screen for no words or a help switch as the first word ("/?" or "-?"); otherwise
// the number of words decides: one or two name the files, more are TooManyWords.
Mode choose_mode(const std::vector<FileName>& words);

}  // namespace mcidwex
