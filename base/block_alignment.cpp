/*
 * Finds the block size and starting offset that a buffering writer lines its writes up with.
 */
#include "base/block_alignment.h"

#include <sys/stat.h>
#include <unistd.h>

namespace mcidwex {
namespace {

constexpr std::size_t kSmallestBlock = 512;
constexpr std::size_t kUsualBlock = 4096;

// A power of two has a single bit set, so block & (block - 1) is 0. With a capacity of 16384, 4096
// fits and 8192 does not.
bool fits(std::size_t block, std::size_t capacity) {
    return block >= kSmallestBlock && (block & (block - 1)) == 0 && block <= capacity / 4;
}

}  // namespace

BlockAlignment BlockAlignment::of(int fd, std::size_t capacity) {
    BlockAlignment alignment;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return alignment;
    alignment.regular_ = true;
    const auto size = static_cast<std::size_t>(st.st_blksize);
    alignment.block_ = fits(size, capacity) ? size : fits(kUsualBlock, capacity) ? kUsualBlock : 0;
    if (alignment.block_ == 0) return alignment;
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    // A failed lseek gives -1 and leaves the start at 0.
    if (position > 0) alignment.start_ = static_cast<std::uint64_t>(position);
    return alignment;
}

}  // namespace mcidwex
