/*
 * Passes the drawing calls of the Console interface straight to a ScreenModel held by value, so
 * code written against Console draws into memory and a test can read the result from `model`. It
 * keeps no state besides the model and hands the arguments on unchanged.
 */
#pragma once

#include <cstdint>
#include <string_view>

#include "screen/console.h"
#include "screen/screen_model.h"

namespace mcidwex::testing {

// The console writer on an in-memory screen, as on a terminal between two refreshes.
struct ModelConsole : Console {
    ScreenModel model;
    void clear_screen() override { model.clear_screen(); }
    void set_colour(int n) override { model.set_colour(n); }
    void tab_to_column(int n) override { model.tab_to_column(n); }
    void write_text(std::string_view t) override { model.write_text(t); }
    void write_line(std::string_view t) override { model.write_line(t); }
    void locate(int r, int c) override { model.locate(r, c); }
    void write_number(float v) override { model.write_number(v); }
    void write_labelled_counts(int row, int column, int label_colour, std::string_view label,
                               int number_colour, std::uint64_t first,
                               std::uint64_t last) override {
        model.write_labelled_counts(row, column, label_colour, label, number_colour, first, last);
    }
    // Nothing is buffered here: the calls above have reached the model before they return.
    void flush() override {}
};

}  // namespace mcidwex::testing
