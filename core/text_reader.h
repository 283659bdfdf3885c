#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/file_handle.h"

namespace mcidwex {

// Reads an input with read(2) as text followed by its SAUCE data (the EOF byte, the comment
// block and the 128-byte record at the very end, when the input ends in a well-formed record).
// Promises: only bytes that may still belong to SAUCE data are held back until more comes or
// the input ends, so a pipe or FIFO splits as a file does, without seeking, and what has
// arrived goes out at once. Failures are FatalErrors, a regular file that ends before the
// length it had when opened included (cut short meanwhile: its last piece is not given out);
// a terminating signal while waiting ends it with Terminated.
class KeptInput;

class TextReader {
  public:
    // Called with the input's descriptor before a read that would wait for a slow writer, so
    // the caller can do other work until the input is readable.
    using Waiting = std::function<void(int fd)>;

    // With `kept`, the input is the regular file it was made for, read from its start: the
    // reader asks the system nothing it tells, and keeps for the next reader what it tells.
    explicit TextReader(FileHandle& input, Waiting waiting = {}, KeptInput* kept = nullptr);
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // How much a read takes, unless keep_pieces() says otherwise: 256 KiB touch little fresh
    // memory and cost few calls for a large file.
    static constexpr std::size_t kReadSize = 256 * 1024;
    // Frees the small read buffer a reader of this thread left for the next one (ThreadSpares).
    static void free_spare_buffer() noexcept;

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

// A regular file's length, from its status taken when it was opened, and its bytes once a
// reader has read them in one read: the next reader of the same descriptor (the conversion
// after a first look) then reads nothing, and no reader asks for the file's status or
// position. A file that takes more than one read is not kept: the next reader seeks back to
// its start and reads it again.
class KeptInput {
  public:
    KeptInput() = default;
    explicit KeptInput(std::uint64_t regular_size) : size_(regular_size) {}

    // Whether the whole file is kept.
    bool whole() const { return bytes_ != nullptr; }

  private:
    friend class TextReader;
    // Frees a read buffer of `size` bytes, or keeps a small one for its thread's next reader.
    struct Free {
        std::size_t size;  // value-initialized by an empty buffer: 0
        void operator()(char* p) const;
    };
    std::uint64_t size_ = 0;
    bool read_ = false;  // a reader has read from the descriptor
    std::unique_ptr<char, Free> buffer_;
    char* bytes_ = nullptr;  // within buffer_
    std::size_t length_ = 0;
};

}  // namespace mcidwex
