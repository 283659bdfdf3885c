#pragma once

#include <string>

#include "console/console.h"
#include "conversion/stream_converter.h"

namespace mcidwex {

// The running count of converted pairs, rewritten on its row from column 40 after every pair.
// The count is single precision, like every number of the program, so from 16777216 on it
// stays where it is.
class ProgressLine : public PairObserver {
  public:
    ProgressLine(Console& console, int row);

    void on_pair() override;
    float count() const { return count_; }

  private:
    void advance();

    Console& console_;
    int row_;
    float count_ = 0.0f;
    std::string count_text_ = " 0 ";
};

}  // namespace mcidwex
