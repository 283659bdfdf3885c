#pragma once

#include <cstdint>

#include "core/conversion_progress.h"
#include "screen/console.h"

namespace mcidwex {

// The running count of converted pairs on its row from column 40: "MCI Codes Converted:" and
// the count as a single-precision number, which from 16777216 on stays where it is. It is
// brought up to date whenever the output has taken more pairs, and leaves the console as
// rewriting it after every pair would have.
class ProgressLine : public ConversionProgress {
  public:
    ProgressLine(Console& console, int row);

    void pairs_written(std::uint64_t pairs) override;
    void before_wait() override { console_.flush(); }
    void between_blocks() override { console_.poll(); }

  private:
    Console& console_;
    int row_;
    std::uint64_t pairs_ = 0;
};

}  // namespace mcidwex
