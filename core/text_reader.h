#pragma once

#include <memory>
#include <string_view>

#include "base/file_handle.h"

namespace mcidwex {

// Reads an input as text followed by its SAUCE data (the EOF byte, the comment block and the
// 128-byte record at the very end, when the input ends in a well-formed record). The last
// bytes are held back until the input ends, so a pipe or a FIFO is split the same way as a
// file, without seeking. Every failure is a FatalError; a terminating signal while waiting
// ends it with Terminated.
class TextReader {
  public:
    explicit TextReader(FileHandle& input);
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // The next piece of the text, in order; empty once the text is over. A piece stays valid
    // until the next call.
    std::string_view next_text();
    // After next_text() has returned empty: the SAUCE data, empty when there is none.
    std::string_view sauce() const;
    // Whether the last piece held the input's bytes throughout its use. A file's text may be
    // given out in place, and another program that cuts the file short meanwhile leaves zeros
    // in it instead: such a piece must not be used.
    bool last_text_whole() const;
    // Whether reading the next piece may have to wait for a writer (a pipe, a FIFO).
    bool may_wait() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mcidwex
