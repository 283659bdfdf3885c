/*
 * Turns each report of newly written pairs into a range of counts to draw: 3 pairs after 5 give 6
 * to 8, and only then does the total become 8.
 */
#include "dos_cli/progress_line.h"

namespace mcidwex {
namespace {

constexpr int kColumn = 40;
constexpr int kLabelColour = 9;
constexpr int kCountColour = 15;
constexpr std::string_view kLabel = "MCI Codes Converted:";

}  // namespace

ProgressLine::ProgressLine(Console& console, int row) : console_(console), row_(row) {}

void ProgressLine::pairs_written(std::uint64_t pairs) {
    if (pairs == 0) return;
    console_.write_labelled_counts(row_, kColumn, kLabelColour, kLabel, kCountColour, pairs_ + 1,
                                   pairs_ + pairs);
    pairs_ += pairs;
}

}  // namespace mcidwex
