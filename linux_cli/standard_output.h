#pragma once

#include <string>
#include <string_view>

#include "base/byte_sink.h"

namespace mcidwex {

// The data a run writes on standard output (help, listings, the check's lines), through a
// sink that throws: a failure is an OutputFailure, since the run cannot go on without its
// output, and when the reader has gone away (the "| head" case) the process ends by SIGPIPE,
// quietly, as a pipe tool does. What is not flushed when the run ends by an exception is not
// written.
class StandardOutput {
  public:
    StandardOutput();

    // Out once 64 KiB are held, all at once: a pipe's reader gets whole lines, and a full pipe
    // is filled to the last byte.
    void write(std::string_view bytes);
    void flush() { sink_.flush(); }
    // A file's name as it is to be written here: control bytes replaced on a terminal.
    std::string shown(std::string_view name) const;

  private:
    ByteSink sink_;
    bool terminal_ = false;
};

// Whether the descriptor is a pipe or socket whose reader has gone away.
bool reader_went_away(int fd);

// Ends the process by SIGPIPE when the reader of standard output has gone away.
void end_if_reader_went_away();

}  // namespace mcidwex
