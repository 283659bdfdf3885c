#pragma once

#include <string>

namespace mcidwex {

// A file name from the command line: the upper-cased word that the screen shows, and the
// spelling the user typed, which is what the file system gets.
struct FileName {
    std::string shown;
    std::string typed;

    bool empty() const { return shown.empty(); }
};

}  // namespace mcidwex
