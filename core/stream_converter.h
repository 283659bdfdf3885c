#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/code_table.h"

namespace mcidwex {

// The byte loop, block by block: every byte but the at sign is copied; an at sign and the byte
// after it (read from the next block when need be) become the table's new code, or stay as
// they were when no row holds them. A lone at sign at the very end is kept and counted.
// The converted bytes collect in the converter's own buffer until the caller takes them; the
// converter notes where each pair's bytes end there, so a caller whose write stops part way
// knows how many pairs it has written.
class StreamConverter {
  public:
    explicit StreamConverter(const CodeTable& table);

    // Converts a block into the buffer, which must have been cleared since the last block.
    void convert(std::string_view block);
    // The input has ended.
    void finish();

    std::string_view converted() const { return {buffer_.get(), size_}; }
    // How many pairs of the buffer have all their bytes among its first n bytes.
    std::size_t pairs_within(std::size_t n) const;
    // Empties the buffer (its bytes have been taken).
    void clear();

  private:
    void reserve_for(std::size_t block_size);

    // What an at sign and each possible next byte become: the new code, or the pair itself.
    struct Replacement {
        char bytes[4];
        std::uint8_t length;
    };
    std::array<Replacement, 256> replacements_{};
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    // Where each pair of the buffer ends, in order.
    std::unique_ptr<std::uint32_t[]> pair_ends_;
    std::size_t pairs_ = 0;
    bool pending_at_ = false;
};

}  // namespace mcidwex
