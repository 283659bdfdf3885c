#pragma once

#include <cstddef>
#include <cstdint>

namespace mcidwex {

// Where a regular file's blocks fall, for a writer that buffers its bytes: it writes up to a
// block boundary and carries the rest into its next write, so the file system is handed whole
// blocks. The one rule of every writer of this program.
class BlockAlignment {
  public:
    // Anything but a regular file: no alignment.
    BlockAlignment() = default;
    // Of `fd`, for a writer whose buffer holds `capacity` bytes: a regular file's block size
    // (st_blksize when it is a power of two from 512 to capacity / 4, else 4096 when that fits)
    // and where its next byte goes. Needs fstat(2), and lseek(2) only for such a file.
    static BlockAlignment of(int fd, std::size_t capacity);

    bool regular() const { return regular_; }
    std::size_t block() const { return block_; }
    // Of `size` bytes whose first goes `offset` bytes after where the file stood at of(): how
    // many to write now so that the write ends on a block boundary. All of them when there is
    // no alignment or they reach no boundary; never none of a size that is not 0.
    std::size_t whole_blocks(std::uint64_t offset, std::size_t size) const {
        if (block_ == 0) return size;
        const auto rest = static_cast<std::size_t>((start_ + offset + size) % block_);
        return rest < size ? size - rest : size;
    }

  private:
    bool regular_ = false;
    std::size_t block_ = 0;
    std::uint64_t start_ = 0;
};

}  // namespace mcidwex
