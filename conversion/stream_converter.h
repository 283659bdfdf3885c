#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "conversion/code_table.h"

namespace mcidwex {

// Told of every at-sign pair, in input order, as soon as it is converted.
class PairObserver {
  public:
    virtual ~PairObserver() = default;
    virtual void on_pair() = 0;
};

// The byte loop, block by block: every byte but the at sign is copied; an at sign and the byte
// after it (read from the next block when need be) become the table's new code, or stay as
// they were when no row holds them. A lone at sign at the very end is kept and counted.
// The converted bytes collect in the converter's own buffer until the caller takes them.
class StreamConverter {
  public:
    StreamConverter(const CodeTable& table, PairObserver& observer, std::size_t max_block);

    // Converts a block of at most max_block bytes into the buffer, which must have been
    // emptied since the last block. The buffer holds everything converted so far, also when
    // the observer throws part way through.
    void convert(std::string_view block);
    // The input has ended.
    void finish();

    std::string_view converted() const { return {buffer_.get(), size_}; }
    // Drops the first n converted bytes (they have been written).
    void consume(std::size_t n);

  private:
    // What an at sign and each possible next byte become: the new code, or the pair itself.
    struct Replacement {
        char bytes[4];
        std::uint8_t length;
    };
    std::array<Replacement, 256> replacements_{};
    PairObserver& observer_;
    std::unique_ptr<char[]> buffer_;
    std::size_t size_ = 0;
    bool pending_at_ = false;
};

}  // namespace mcidwex
