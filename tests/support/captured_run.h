#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/process_run.h"

namespace mcidwex::testing {

// The program run with standard output and standard error each captured, for the Linux
// command line, whose messages go to standard error.
struct CapturedRun {
    std::string out;
    std::string err;
    ExitStatus status;
};

struct Streams {
    std::string input;                         // standard input's bytes (a file, so seekable)
    std::optional<std::string> out_append_to;  // standard output appended to this file instead
    bool out_reader_gone = false;              // standard output a pipe nobody reads any more
};

CapturedRun run_captured(const std::vector<std::string>& args, const RunOptions& options = {},
                         const Streams& streams = {});

}  // namespace mcidwex::testing
