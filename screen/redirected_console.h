#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "base/byte_sink.h"
#include "core/glyphs.h"
#include "screen/console.h"
#include "screen/count_transcript.h"

namespace mcidwex {

// The console on redirected output, the transcript: texts go out to a descriptor as bytes with
// CR LF line ends, and the fit rule and tabs count the columns of that output, with no wrapping
// at column 80. Clear screen, colour and locate have nothing to act on, but keep their limits.
class RedirectedConsole final : public Console {
  public:
    // With glyphs, each byte is sent as its glyph: for a terminal that cannot take the screen
    // (TERM=dumb), so no byte of a user's text reaches it as a control byte.
    explicit RedirectedConsole(int fd, std::optional<GlyphTable> glyphs = std::nullopt);
    // Through a buffer of buffer_size bytes.
    RedirectedConsole(int fd, std::size_t buffer_size, std::optional<GlyphTable> glyphs);
    // Over storage the caller provides, allocating nothing: for telling that memory ran out.
    RedirectedConsole(int fd, std::span<char> storage);

    void clear_screen() override {}
    void set_colour(int n) override;
    void tab_to_column(int n) override;
    void write_text(std::string_view text) override;
    void write_line(std::string_view text) override;
    void locate(int row, int column) override;
    void write_labelled_number(int row, int column, int label_colour, std::string_view label,
                               int number_colour, std::string_view number_text) override;
    void write_labelled_counts(int row, int column, int label_colour, std::string_view label,
                               int number_colour, std::uint64_t first, std::uint64_t last) override;
    void flush() override {
        settle();
        out_.flush();
    }
    bool interactive() const override;
    void wait_for_key() override;

  private:
    void line_end();
    void put(std::string_view bytes);
    // Before the sink is used here: the lines handed to the transcript thread are in it.
    void settle() {
        if (transcript_.running()) transcript_.wait();
    }

    ByteSink out_;
    std::optional<GlyphTable> glyphs_;
    long column_ = 1;
    // Whether lines of counts may go on a thread of their own: the output never stalls.
    bool lines_on_thread_;
    CountTranscript transcript_;
};

}  // namespace mcidwex
