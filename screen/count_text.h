#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace mcidwex {

// The texts a single-precision counter shows as it counts pairs up from 0 by 1: exact up to
// 16777216, where adding 1 no longer changes it. Counts are whole numbers, so the counter is
// kept as one, and a progress line can follow it without float arithmetic at every step.

inline constexpr std::uint64_t kLargestPlainCount = 9999999;  // after it, " 1E+07 "...
inline constexpr std::uint64_t kLastExactCount = 16777216;
// " 1.677722E+07 ": no count has a longer text.
inline constexpr std::size_t kLongestCountText = 14;

// The number text of the counter after `steps` steps.
std::string count_text(std::uint64_t steps);

// The latest count before `count` whose text is longer than that of `count`, or 0 when none
// is. Rewriting the counts one after another in one place leaves, beyond the last count's own
// text, the tail of that longer text (and of the ones before it, found the same way).
std::uint64_t latest_longer_count_before(std::uint64_t count);

// A count's text between a fixed prefix and suffix (a whole line of output, say), kept up to
// date step by step without formatting the number anew: plain digits are counted up in place;
// from 1E+07 on the text changes only every tenth step, where its seven digits are patched,
// and from 16777216 on not at all.
class CountingText {
  public:
    explicit CountingText(std::uint64_t count, std::string_view prefix = {},
                          std::string_view suffix = {});

    void step() {
        // Mostly just the last digit goes up.
        const std::size_t last_digit = last_digit_at();
        if (count_ < kLargestPlainCount && text_[last_digit] != '9') {
            ++count_;
            ++text_[last_digit];
            return;
        }
        step_further();
    }
    std::uint64_t count() const { return count_; }
    // The prefix, the count's text and the suffix.
    std::string_view text() const { return text_; }
    // How many counts from this one on, up to `last`, have this text but for the last digit,
    // which goes up by one from each count to the next: up to ten while the digits are plain,
    // else one.
    std::uint64_t counts_by_last_digit(std::uint64_t last) const {
        if (count_ >= kLargestPlainCount) return 1;
        return std::min(9 - count_ % 10, last - count_) + 1;
    }
    // Where that digit is in text().
    std::size_t last_digit_at() const { return text_.size() - suffix_size_ - 2; }
    // How many counts from this one on, up to `last`, have this very text: from 1E+07 on up to
    // ten, from 16777216 on all of them; else one.
    std::uint64_t counts_alike(std::uint64_t last) const;
    // Moves on by `counts`, fewer than counts_alike() gives (or the last digit's run).
    void skip(std::uint64_t counts);

  private:
    void step_further();
    // The text of an exponent-notation count, patched in between prefix and suffix.
    void put_seven_digits();

    std::uint64_t count_;
    std::size_t prefix_size_;
    std::size_t suffix_size_;
    std::string text_;
};

}  // namespace mcidwex
