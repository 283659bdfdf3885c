#pragma once

#include <memory>

#include "screen/console.h"

namespace mcidwex {

// The console for one run of the program, set up on standard output: the screen of a terminal,
// or plain bytes when standard output is redirected (or a terminal with TERM=dumb). It owns the
// terminal's state for the run, gives it back around a stop (Ctrl-Z) and in end().
class ProgramConsole {
  public:
    virtual ~ProgramConsole() = default;

    // Throws std::bad_alloc when memory is too short to set it up.
    static std::unique_ptr<ProgramConsole> open();
    // Plain lines on standard output, needing no memory: for telling that open() ran out of it.
    static ProgramConsole& without_memory();

    virtual Console& console() = 0;
    // Whether both standard input and standard output are terminals: only then a fatal report
    // waits for a key.
    virtual bool interactive() const = 0;
    // Pauses briefly, drops typed-ahead keys and waits for one key press without echo: all the
    // bytes of one key, or the break key. Not in the background.
    virtual void wait_for_key() = 0;
    // Everything flushed, colours reset, the cursor shown, the terminal's settings restored.
    virtual void end() = 0;
};

}  // namespace mcidwex
