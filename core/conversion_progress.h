#pragma once

#include <cstdint>

namespace mcidwex {

// Told how far a conversion has come, always on the thread that called the conversion. A pair
// is counted only once its converted bytes have been written to the output, so a count shown
// never runs ahead of the file.
class ConversionProgress {
  public:
    virtual ~ConversionProgress() = default;

    // `pairs` more at-sign pairs are now in the output.
    virtual void pairs_written(std::uint64_t /*pairs*/) {}
    // The conversion waits (for a slow input, or for a slow output that has been quiet a
    // moment): whatever shows the progress catches up first.
    virtual void before_wait() {}
    // Between blocks, and whenever the output has taken another piece: a paced display may
    // catch up.
    virtual void between_blocks() {}
};

}  // namespace mcidwex
