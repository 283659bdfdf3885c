#include "screen/count_text.h"

#include <gtest/gtest.h>

#include "screen/number_text.h"

namespace mcidwex {
namespace {

// Counted up step by step, the text is always the number text of a single-precision counter
// counted up the same way: across the change to exponent notation and where it stops.
TEST(CountingText, IsTheTextOfASinglePrecisionCounter) {
    CountingText text(0);
    float counter = 0;
    EXPECT_EQ(text.text(), " 0 ");
    for (std::uint64_t n = 1; n <= kLastExactCount + 100; ++n) {
        text.step();
        counter += 1.0f;
        ASSERT_EQ(text.text(), number_text(counter)) << n;
    }
    EXPECT_EQ(text.text(), " 1.677722E+07 ");
}

TEST(CountingText, StartsAtAnyCount) {
    for (std::uint64_t n :
         {0ull, 9ull, 9999999ull, 10000004ull, 10000005ull, 16777216ull, 16777217ull, 1ull << 40}) {
        CountingText text(n);
        const float counter = static_cast<float>(std::min<std::uint64_t>(n, kLastExactCount));
        EXPECT_EQ(text.text(), number_text(counter)) << n;
        text.step();
        EXPECT_EQ(text.text(), number_text(counter + 1.0f)) << n;
    }
}

}  // namespace
}  // namespace mcidwex
