#include "core/stream_conversion.h"

#include <algorithm>
#include <string_view>

#include "base/error_sites.h"
#include "base/run_signals.h"
#include "core/mark_keeping_conversion.h"
#include "core/output_ring.h"
#include "core/stream_converter.h"
#include "core/text_gate.h"
#include "core/text_reader.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::Conversion& kSites = kErrorSites.conversion;

// The converter is given no more at a time than this, so a block fills evenly.
constexpr std::size_t kSlice = 64 * 1024;

// Converts a piece of the text into the ring's blocks.
void convert_into(OutputRing& ring, StreamConverter& converter, std::string_view text) {
    while (!text.empty()) {
        const std::size_t slice = std::min(text.size(), kSlice);
        const OutputRing::Space space =
            ring.space(StreamConverter::output_room(slice), StreamConverter::pair_room(slice));
        const std::size_t n =
            std::min(text.size(), StreamConverter::block_fitting(space.bytes, space.pairs));
        ring.added(converter.convert(text.substr(0, n), space.room));
        text.remove_prefix(n);
    }
}

}  // namespace

ConversionTotals convert_stream(FileHandle& input, FileHandle* output, const CodeTable& table,
                                ConversionProgress& progress, ConversionOptions options) {
    if (options.skip_in_word || options.skip_in_escape) {
        return convert_stream_keeping_marked(input, output, table, progress, options);
    }
    ConversionTotals totals;
    OutputRing ring(output, progress, kSites.stream_write);
    TextReader reader(
        input, [&ring](int fd) { ring.wait_until_readable(fd); }, options.kept_input);
    if (const auto size = reader.regular_size()) ring.plan_for(*size);
    StreamConverter converter(table);
    TextGate gate(options);
    try {
        while (!gate.closed()) {
            gate.checkpoint();
            std::string_view text = reader.next_text();
            if (text.empty()) break;
            text = gate.admit(text, totals);
            convert_into(ring, converter, text);
            progress.between_blocks();
        }
        const OutputRing::Space space = ring.space(StreamConverter::output_room(1), 1);
        ring.added(converter.finish(space.room));
        ring.finish();
    } catch (...) {
        ring.finish_after_failure();
        throw;
    }
    totals.pairs = ring.pairs_written();
    totals.bytes_written = ring.bytes_written();

    copy_sauce(reader, output, totals, kSites.stream_write);
    return totals;
}

}  // namespace mcidwex
