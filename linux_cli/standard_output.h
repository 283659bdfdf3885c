#pragma once

#include <string>
#include <string_view>

#include "base/fatal_error.h"

namespace mcidwex {

// Thrown when standard output cannot take the data: the run cannot go on without it.
struct OutputFailure {
    Error error;
};

// The data a run writes on standard output, buffered. When its reader has gone away (the
// "| head" case) the process ends by SIGPIPE, quietly, as a pipe tool does; any other failure
// is an OutputFailure.
class StandardOutput {
  public:
    StandardOutput();
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    void write(std::string_view bytes);
    void flush();
    // A file's name as it is to be written here: control bytes replaced on a terminal.
    std::string shown(std::string_view name) const;

  private:
    std::string buffer_;
    bool terminal_ = false;
};

// Whether the descriptor is a pipe or socket whose reader has gone away.
bool reader_went_away(int fd);

// Ends the process by SIGPIPE when the reader of standard output has gone away.
void end_if_reader_went_away();

}  // namespace mcidwex
