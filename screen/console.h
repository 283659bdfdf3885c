#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "screen/count_text.h"

namespace mcidwex {

// The console interface: what the DOS command line writes to the user, and its wait for a key.
// Realised by ScreenModel (in memory), TerminalConsole and RedirectedConsole. An operation
// throws FatalError for an argument it refuses; on a terminal, every 256th operation, poll()
// and wait_for_key() are checkpoints, so they may also throw Terminated.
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

    // Same as locate, set_colour(label_colour), write_text(label), set_colour(number_colour),
    // write_line(number_text); a console may do it in one step.
    virtual void write_labelled_number(int row, int column, int label_colour,
                                       std::string_view label, int number_colour,
                                       std::string_view number_text) {
        locate(row, column);
        set_colour(label_colour);
        write_text(label);
        set_colour(number_colour);
        write_line(number_text);
    }

    // Same as write_labelled_number for each count from `first` to `last` in order, with its
    // count_text: a screen need only show what those writes would leave on it, redirected
    // output gets every line.
    virtual void write_labelled_counts(int row, int column, int label_colour,
                                       std::string_view label, int number_colour,
                                       std::uint64_t first, std::uint64_t last) {
        if (first > last) return;
        for (CountingText count(first);; count.step()) {
            write_labelled_number(row, column, label_colour, label, number_colour, count.text());
            if (count.count() == last) return;
        }
    }

    // Makes everything written so far visible.
    virtual void flush() = 0;
    // Called now and then by a long job, so a paced display catches up meanwhile.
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
