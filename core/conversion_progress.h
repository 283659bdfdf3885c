#pragma once

#include <cstdint>

namespace mcidwex {

// Told how far a conversion has come. A pair is counted only once its converted bytes have
// been written to the output, so a count shown never runs ahead of the file.
class ConversionProgress {
  public:
    virtual ~ConversionProgress() = default;

    // `pairs` more at-sign pairs are now in the output.
    virtual void pairs_written(std::uint64_t /*pairs*/) {}
    // The conversion is about to wait for a slow writer of the input: whatever shows the
    // progress catches up first.
    virtual void before_wait() {}
    // Between blocks: a paced display may catch up.
    virtual void between_blocks() {}
};

}  // namespace mcidwex
