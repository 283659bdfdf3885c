#pragma once

#include <cstdint>

#include "base/file_handle.h"
#include "core/code_table.h"
#include "core/conversion_progress.h"

namespace mcidwex {

class KeptInput;

// What a conversion met.
struct ConversionTotals {
    std::uint64_t pairs = 0;  // at-sign pairs of the text, in the table or not
    std::uint64_t bytes_read = 0;
    std::uint64_t bytes_written = 0;
    bool has_sauce = false;       // the input ended in a SAUCE record, copied unchanged
    bool text_holds_nul = false;  // a NUL byte before the SAUCE data (only looked for on request)
    std::uint64_t first_nul_offset = 0;  // where the first of them is, when there is one

    // Every code of the table grows by one byte and nothing else changes length: the codes
    // converted are what the text grew by, and the output differs from the input exactly when
    // its length does.
    std::uint64_t codes() const { return bytes_written - bytes_read; }
    bool changed() const { return codes() != 0; }
};

struct ConversionOptions {
    // Looks for NUL bytes in the text (a binary file is not to be rewritten by accident).
    bool look_for_nul = false;
    // With look_for_nul: the conversion ends at the first NUL byte of the text (the totals then
    // cover the text before it), as a file that holds one is only looked at or left alone.
    bool stop_at_first_nul = false;
    // Only counting, nothing is left half done: a remembered request to end the run
    // (deferred_signal()) stops it at once with Terminated, as a terminating signal does.
    bool stop_when_asked = false;
    // Leaves the codes inside a word as they are (see pair_scanner.h).
    bool skip_in_word = false;
    // Leaves the codes whose at sign ends an escape sequence as they are (see pair_scanner.h).
    bool skip_in_escape = false;
    // The input is the regular file this was made for, read from its start (see KeptInput).
    KeptInput* kept_input = nullptr;
};

// Converts the open input into the open output (or, with no output, only counts), block by
// block: the text is converted, a trailing SAUCE record is copied unchanged. Between blocks a
// terminating signal ends it with Terminated; every failure is a FatalError. However it ends,
// everything converted before the end has been written (a stalled reader of an output that is
// no regular file is waited for only briefly once the run is asked to end). The output is
// neither cut nor closed: that is the caller's to do.
ConversionTotals convert_stream(FileHandle& input, FileHandle* output, const CodeTable& table,
                                ConversionProgress& progress, ConversionOptions options = {});

}  // namespace mcidwex
