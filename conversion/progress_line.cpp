#include "conversion/progress_line.h"

#include "console/number_text.h"

namespace mcidwex {
namespace {

constexpr int kColumn = 40;
constexpr int kLabelColour = 9;
constexpr int kCountColour = 15;
constexpr std::string_view kLabel = "MCI Codes Converted:";
// Up to here the count's text is its plain digits, which advance() counts up in place.
constexpr float kLargestPlainCount = 9999999.0f;

}  // namespace

ProgressLine::ProgressLine(Console& console, int row) : console_(console), row_(row) {}

void ProgressLine::on_pair() {
    advance();
    console_.write_labelled_number(row_, kColumn, kLabelColour, kLabel, kCountColour, count_text_);
}

void ProgressLine::advance() {
    const float next = count_ + 1.0f;
    if (next <= kLargestPlainCount) {
        // " 1299 " becomes " 1300 ": carry through the nines, growing by a digit at the front.
        std::size_t i = count_text_.size() - 2;
        while (i > 0 && count_text_[i] == '9') count_text_[i--] = '0';
        if (i == 0) {
            count_text_.insert(1, 1, '1');
        } else {
            ++count_text_[i];
        }
    } else if (next != count_) {
        count_text_ = number_text(next);
    }
    count_ = next;
}

}  // namespace mcidwex
