#pragma once

#include <cstdint>
#include <string_view>

#include "screen/count_text.h"

namespace mcidwex {

// The console writer: the seven operations through which the program writes to the user.
// Realised on a terminal screen (ScreenConsole) or on redirected standard output
// (RedirectedConsole).
class Console {
  public:
    virtual ~Console() = default;

    virtual void clear_screen() = 0;
    virtual void set_colour(int n) = 0;
    virtual void tab_to_column(int n) = 0;
    virtual void write_text(std::string_view text) = 0;
    virtual void write_line(std::string_view text) = 0;
    virtual void locate(int row, int column) = 0;
    virtual void write_number(float value) = 0;

    // locate row, column; set colour label_colour; write text label; set colour
    // number_colour; write line number_text (the text of a number). The progress line does
    // this after every code, so a console may do the same in one step.
    virtual void write_labelled_number(int row, int column, int label_colour,
                                       std::string_view label, int number_colour,
                                       std::string_view number_text) {
        locate(row, column);
        set_colour(label_colour);
        write_text(label);
        set_colour(number_colour);
        write_line(number_text);
    }

    // write_labelled_number for each count from `first` to `last`, in order, with the text a
    // single-precision counter shows for it (count_text). The progress line does this once
    // per block for the pairs the block wrote, so a console may get there without writing
    // every count: a screen only has to show what the writes would have left on it, while
    // redirected output gets every line.
    virtual void write_labelled_counts(int row, int column, int label_colour,
                                       std::string_view label, int number_colour,
                                       std::uint64_t first, std::uint64_t last) {
        if (first > last) return;
        for (CountingText count(first);; count.step()) {
            write_labelled_number(row, column, label_colour, label, number_colour, count.text());
            if (count.count() == last) return;
        }
    }

    // Makes everything written so far visible; done before the run waits, runs anything else,
    // or ends.
    virtual void flush() = 0;
    // A long job calls this now and then, so a paced display can catch up while the job runs.
    virtual void poll() {}
};

}  // namespace mcidwex
