#pragma once

namespace mcidwex {

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed at start, so that no file
// the program opens later gets one of them (and nothing meant for standard output or error lands in
// a file).
void open_missing_standard_descriptors();

}  // namespace mcidwex
