#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/code_table.h"

namespace mcidwex {

// The byte loop, block by block: every byte but the at sign is copied; an at sign and the byte
// after it (read from the next block when need be) become the table's new code, or stay as
// they were when no row holds them. A lone at sign at the very end is kept and counted.
// The caller gives the room the converted bytes go to, and notes of where each pair's bytes
// end there, so a caller whose write stops part way knows how many pairs it has written.
class StreamConverter {
  public:
    // The loops that find the at signs, widest first; each gives the same bytes and notes.
    enum class Loop {
        Widest,  // 64 bytes at a time with AVX2 (and BMI1) where the processor has it, else Sse2
        Sse2,    // 16 bytes at a time (x86), else Plain
        Plain,   // from one at sign to the next with memchr
    };
    // The loop, unless a test asks for a narrower one. Cheap: the table's pair bytes are
    // used where they are (the table outlives the converter).
    explicit StreamConverter(const CodeTable& table, Loop loop = Loop::Widest);
    StreamConverter(CodeTable&&, Loop = Loop::Widest) = delete;

    // Where a block's converted bytes go: `bytes` has room for output_room(n) bytes and
    // `pair_ends` for pair_room(n) notes, n the block's length; each pair's note is `offset`
    // plus where its last byte ends in `bytes`. The loop may write anywhere in both rooms, past
    // the bytes and notes it returns too.
    struct Room {
        char* bytes;
        std::uint32_t* pair_ends;
        std::uint32_t offset;
    };
    struct Converted {
        std::size_t bytes;
        std::size_t pairs;
    };
    // Every pair grows by at most one byte, and the loop may store a little beyond what it
    // keeps; a pair takes two bytes of the block, or one when its at sign ended the block before.
    static constexpr std::size_t output_room(std::size_t n) { return n + n / 2 + kOverrun; }
    static constexpr std::size_t pair_room(std::size_t n) { return n / 2 + 2; }
    // The longest block whose converted bytes and notes fit into the given room.
    static std::size_t block_fitting(std::size_t byte_room, std::size_t pair_room);

    Converted convert(std::string_view block, Room room);
    // The input has ended: a pending lone at sign (room for two bytes and one note).
    Converted finish(Room room);
    // Whether the next block's first byte is the second of a pair, its at sign having ended
    // the text before (for a block converted apart from the text before it).
    void set_at_pending(bool pending) { pending_at_ = pending; }

  private:
    static constexpr std::size_t kOverrun = 72;

    const CodeTable::PairTable* replacements_;
    Loop loop_ = Loop::Plain;
    bool pending_at_ = false;
};

}  // namespace mcidwex
