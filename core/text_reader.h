#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/file_handle.h"

namespace mcidwex {

// Reads an input with read(2) as text followed by its SAUCE data (the EOF byte, the comment
// block and the 128-byte record at the very end, when the input ends in a well-formed record).
// Only bytes that may still belong to SAUCE data are held back until more comes or the input
// ends (a possible start of the record at the end, a comment block a record could still
// announce, the EOF byte right before either), so a pipe or a FIFO is split the same way as a
// file, without seeking, and what has arrived goes out at once. Every failure is a FatalError,
// also a regular file that ends before the length it had when it was opened (another program
// cut it short meanwhile: its last piece is not given out); a terminating signal while waiting
// ends it with Terminated.
class TextReader {
  public:
    // Called with the input's descriptor before a read that would wait for a slow writer, so
    // the caller can do other work until the input is readable.
    using Waiting = std::function<void(int fd)>;

    explicit TextReader(FileHandle& input, Waiting waiting = {});
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // How much a read takes, unless keep_pieces() says otherwise.
    static constexpr std::size_t kReadSize = 256 * 1024;

    // From now on a piece stays valid until the `pieces`-th call after it, and a read takes up to
    // `read_size` bytes: for pieces converted elsewhere while the next ones are read. The pieces
    // given out before are no longer valid. Returns the longest a piece can be.
    std::size_t keep_pieces(std::size_t pieces, std::size_t read_size);
    // The next piece of the text, in order; empty once the text is over. A piece stays valid
    // until the next call (see keep_pieces()).
    std::string_view next_text();
    // A regular file's length from where reading starts, as it was when opened; none for
    // anything else.
    std::optional<std::uint64_t> regular_size() const;
    // After next_text() has returned empty: the SAUCE data, empty when there is none.
    std::string_view sauce() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mcidwex
