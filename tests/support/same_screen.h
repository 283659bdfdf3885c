#pragma once

#include <gtest/gtest.h>

#include "screen/screen_model.h"

namespace mcidwex::testing {

// Two screen models show the same: every cell, the cursor and the current colour. Fails at the
// first cell that differs.
inline void expect_same_screen(const ScreenModel& a, const ScreenModel& b) {
    for (int r = 1; r <= ScreenModel::kRows; ++r) {
        for (int c = 1; c <= ScreenModel::kColumns; ++c) {
            ASSERT_EQ(a.cell(r, c), b.cell(r, c)) << r << "," << c;
        }
    }
    EXPECT_EQ(a.cursor_row(), b.cursor_row());
    EXPECT_EQ(a.cursor_column(), b.cursor_column());
    EXPECT_EQ(a.current_attribute(), b.current_attribute());
}

}  // namespace mcidwex::testing
