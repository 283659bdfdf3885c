#include "screen/count_text.h"

#include <algorithm>

#include "screen/number_text.h"

namespace mcidwex {
namespace {

// From 1E+07 to 16777216 a count has eight digits and its text shows seven, rounded half up:
// the count's tens, rounded.
std::uint64_t seven_digits(std::uint64_t count) {
    return (count + 5) / 10;
}

}  // namespace

std::string count_text(std::uint64_t steps) {
    return number_text(static_cast<float>(std::min(steps, kLastExactCount)));
}

std::uint64_t latest_longer_count_before(std::uint64_t count) {
    const std::uint64_t shown = std::min(count, kLastExactCount);
    // Plain texts only grow with the count.
    if (shown <= kLargestPlainCount) return 0;
    // " 1E+07 " (up to 10000004) follows " 9999999 ".
    if (seven_digits(shown) == seven_digits(kLargestPlainCount + 1)) return kLargestPlainCount;
    // Seven digits without a trailing zero: as long as a text gets. Otherwise the digits just
    // before ended in 9, so their text was that long; the last count that showed them is it.
    if (seven_digits(shown) % 10 != 0) return 0;
    return seven_digits(shown) * 10 - 6;
}

CountingText::CountingText(std::uint64_t count, std::string_view prefix, std::string_view suffix)
    : count_(count), prefix_size_(prefix.size()), suffix_size_(suffix.size()) {
    // Room for the longest text: a patch never reallocates.
    text_.reserve(prefix.size() + kLongestCountText + suffix.size());
    text_.append(prefix).append(count_text(count)).append(suffix);
}

std::uint64_t CountingText::counts_alike(std::uint64_t last) const {
    if (count_ <= kLargestPlainCount) return 1;
    if (count_ >= kLastExactCount) return last - count_ + 1;
    // The text changes where the rounded tens do: at every count ending in 5.
    const std::uint64_t next_change =
        count_ % 10 < 5 ? count_ - count_ % 10 + 5 : count_ - count_ % 10 + 15;
    return std::min(next_change, last + 1) - count_;
}

void CountingText::skip(std::uint64_t counts) {
    if (count_ < kLargestPlainCount) text_[last_digit_at()] += static_cast<char>(counts);
    count_ += counts;
}

void CountingText::step_further() {
    ++count_;
    if (count_ <= kLargestPlainCount) {
        // " 1299 " becomes " 1300 ": carry through the nines, growing by a digit at the front.
        std::size_t i = text_.size() - suffix_size_ - 2;
        while (i > prefix_size_ && text_[i] == '9') text_[i--] = '0';
        if (i == prefix_size_) {
            text_.insert(prefix_size_ + 1, 1, '1');
        } else {
            ++text_[i];
        }
    } else if (count_ <= kLastExactCount &&
               (count_ == kLargestPlainCount + 1 || count_ % 10 == 5)) {
        put_seven_digits();
    }
}

// " d.dddddd" with its trailing zeros dropped (" 1" alone when all six are), then "E+07 ".
void CountingText::put_seven_digits() {
    char digits[7];
    std::uint64_t rest = seven_digits(count_);
    for (int i = 6; i >= 0; --i, rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
    int last = 6;
    while (last > 0 && digits[last] == '0') --last;
    char count[kLongestCountText];
    std::size_t n = 0;
    count[n++] = ' ';
    count[n++] = digits[0];
    if (last > 0) {
        count[n++] = '.';
        for (int i = 1; i <= last; ++i) count[n++] = digits[i];
    }
    for (const char c : std::string_view("E+07 ")) count[n++] = c;
    const std::size_t old_size = text_.size() - prefix_size_ - suffix_size_;
    text_.replace(prefix_size_, old_size, count, n);
}

}  // namespace mcidwex
