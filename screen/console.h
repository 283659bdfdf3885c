#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "screen/count_text.h"

namespace mcidwex {

// The console interface: the operations through which the DOS command line writes to the user
// (numbers as their text, count_text) and waits for a key. Realised on the 80 x 25 screen in
// memory (ScreenModel), on a terminal (TerminalConsole) and on redirected standard output
// (RedirectedConsole). An operation throws FatalError for an argument it refuses; on a
// terminal, every 256th operation, poll() and wait_for_key() are checkpoints, so they may also
// throw Terminated.
class Console {
  public:
    virtual ~Console() = default;

    // The console of a run on standard output: the terminal's screen, or plain bytes when
    // standard output is redirected (or a terminal with TERM=dumb). Throws std::bad_alloc when
    // memory is too short to set it up.
    static std::unique_ptr<Console> open();
    // Plain lines on standard output, needing no memory: for telling that open() ran out of it.
    static Console& without_memory();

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

    // Whether both standard input and this console's output are terminals, in the foreground:
    // only then a fatal report waits for a key.
    virtual bool interactive() const { return false; }
    // Flushes, pauses briefly, drops typed-ahead keys and waits for one key press without echo:
    // all the bytes of one key, or the break key. Not in the background.
    virtual void wait_for_key() { flush(); }
    // Everything flushed and, on a terminal, colours reset, the cursor shown and the terminal's
    // settings restored. Nothing is written after it.
    virtual void end() { flush(); }
};

}  // namespace mcidwex
