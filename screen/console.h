#pragma once

#include <cstdint>
#include <string_view>

#include "screen/count_text.h"

namespace mcidwex {

// The console writer: the operations through which the DOS command line writes to the user
// (numbers are written as their text, count_text). Realised on the screen model (ScreenModel),
// drawn on a terminal (ScreenConsole), or on redirected standard output (RedirectedConsole).
// An operation throws FatalError for an argument it refuses; on a terminal, every 256th
// operation and poll() are checkpoints, so they may also throw Terminated.
class Console {
  public:
    virtual ~Console() = default;

    virtual void clear_screen() = 0;
    virtual void set_colour(int n) = 0;
    virtual void tab_to_column(int n) = 0;
    virtual void write_text(std::string_view text) = 0;
    virtual void write_line(std::string_view text) = 0;
    virtual void locate(int row, int column) = 0;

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
    // A long job calls this now and then, so a paced display can catch up while the job runs;
    // on a terminal it is also a checkpoint (it may throw Terminated).
    virtual void poll() {}
};

}  // namespace mcidwex
