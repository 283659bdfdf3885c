#pragma once

#include <string_view>

#include "base/fatal_error.h"
#include "base/file_handle.h"
#include "core/stream_conversion.h"
#include "core/text_reader.h"

namespace mcidwex {

// What every conversion does with each piece of text before converting it: a checkpoint
// (and, only counting, a stop once the run is asked to end), the look for a NUL byte, and
// the end at the first one where the options ask for it.
class TextGate {
  public:
    explicit TextGate(const ConversionOptions& options)
        : options_(options), look_for_nul_(options.look_for_nul) {}

    // A checkpoint before the next piece is read; throws Terminated.
    void checkpoint() const;
    // The part of `text` to convert, counted in the totals as read.
    std::string_view admit(std::string_view text, ConversionTotals& totals);
    // Whether the conversion ends after the piece admitted last.
    bool closed() const { return closed_; }

  private:
    ConversionOptions options_;
    bool look_for_nul_;
    bool closed_ = false;
};

// Writes all of the bytes (with no output, only counts them).
std::size_t write_all(FileHandle* output, std::string_view bytes, Site site);

// After the text: the SAUCE data copied unchanged, and counted.
void copy_sauce(const TextReader& reader, FileHandle* output, ConversionTotals& totals, Site site);

}  // namespace mcidwex
