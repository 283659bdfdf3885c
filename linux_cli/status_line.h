#pragma once

#include <string>
#include <string_view>

#include "base/byte_sink.h"

namespace mcidwex {

// Lines for a person on standard error, the way ninja's LinePrinter writes them: on a smart
// terminal one progress line is overprinted in place (cut to the terminal's width), while a
// line that must stay (a failure, a summary) gets a line of its own and is never overprinted;
// on anything else only the lasting lines appear. On a terminal, control bytes of a name are
// shown as "?" so a name cannot drive the terminal. Write failures are not the run's concern
// and are ignored, and a stalled reader holds up a run that is asked to end only briefly.
class StatusLine {
  public:
    explicit StatusLine(int fd);
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // Whether progress is shown at all.
    bool smart() const { return smart_; }
    // Overprints the progress line (smart terminals only; an unchanged text is not resent).
    // Once the run is asked to end, only a line that acknowledges it is still written.
    void show_progress(std::string_view text, bool acknowledges_ending = false);
    // Writes a lasting line (the line end is added), in place of the progress line.
    void print(std::string_view line);
    // As print(), for a text of the program's own, without memory: when memory ran out.
    void print_without_memory(std::string_view line) noexcept;
    // Removes the progress line, leaving the cursor at the start of an empty line.
    void clear_progress();

  private:
    void write_all(std::string_view bytes, bool may_drop);
    std::string for_terminal(std::string_view text) const;
    int width() const;

    int fd_;
    ByteSink sink_;
    bool terminal_ = false;
    bool smart_ = false;
    bool progress_shown_ = false;
    std::string last_progress_;
};

}  // namespace mcidwex
