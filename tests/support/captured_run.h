#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/process_run.h"

namespace mcidwex::testing {

// How a run ended: what it wrote on standard output and on standard error, and its status.
struct CapturedRun {
    std::string out;  // the exact bytes
    std::string err;
    ExitStatus status;
};

struct Streams {
    std::string input;                         // standard input's bytes (a file, so seekable)
    std::optional<std::string> out_append_to;  // standard output appended to this file instead
    bool out_reader_gone = false;              // standard output a pipe nobody reads any more
};

// Runs the program to its end, with standard output and standard error each to a pipe of its
// own (read together, so a child filling one is never stuck while the other is read).
CapturedRun run_captured(const std::vector<std::string>& args, const RunOptions& options = {},
                         const Streams& streams = {});

}  // namespace mcidwex::testing
