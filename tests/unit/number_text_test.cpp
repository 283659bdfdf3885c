/*
 * Pins the text of single-precision numbers: a leading space or minus, a trailing space, and at
 * most seven significant digits.
 */
#include "screen/number_text.h"

#include <gtest/gtest.h>

namespace mcidwex {
namespace {

TEST(NumberText, FollowsTheConsolesNotation) {
    struct Case {
        float value;
        const char* text;
    };
    // Seven digits fit plainly, eight need an exponent: 10000005 is 1.0000005E+07, and the tie
    // rounds up to 1.000001.
    for (const Case& c : {
             Case{1, " 1 "},
             Case{100, " 100 "},
             Case{9999999, " 9999999 "},
             Case{10000000, " 1E+07 "},
             Case{16777216, " 1.677722E+07 "},
             Case{10000005, " 1.000001E+07 "},
             Case{0.5f, " .5 "},
             Case{0, " 0 "},
             Case{-3, "-3 "},
             Case{1.25f, " 1.25 "},
             Case{-0.25f, "-.25 "},
             Case{123456789.0f, " 1.234568E+08 "},
             Case{0.1f, " .1 "},
             Case{1e-8f, " 1E-08 "},
         }) {
        EXPECT_EQ(number_text(c.value), c.text) << c.value;
    }
}

TEST(NumberText, ACounterStopsAtTheLastExactWholeNumber) {
    // The first step reaches 16777216 (2^24); the second would need 16777217, which a float can't
    // hold, and rounds back.
    float counter = 16777215.0f;
    counter += 1.0f;
    counter += 1.0f;
    EXPECT_EQ(counter, 16777216.0f);
    EXPECT_EQ(number_text(counter), " 1.677722E+07 ");
}

}  // namespace
}  // namespace mcidwex
