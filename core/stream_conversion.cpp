#include "core/stream_conversion.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/run_signals.h"
#include "core/output_ring.h"
#include "core/stream_converter.h"
#include "core/text_reader.h"
#include "core/word_keeping_conversion.h"

namespace mcidwex {
namespace {

constexpr std::uint16_t kSegment = 0x0103;
constexpr Site kSiteWrite{kSegment, 0x0020};

// The converter is given no more at a time than this, so a block fills evenly.
constexpr std::size_t kSlice = 64 * 1024;

// Writes all of the bytes (with no output, only counts them).
std::size_t write_all(FileHandle* output, std::string_view bytes) {
    std::size_t done = output == nullptr ? bytes.size() : 0;
    while (done < bytes.size()) done += output->write_some(bytes.substr(done), kSiteWrite);
    return done;
}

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
    if (options.skip_in_word) {
        return convert_stream_keeping_words(input, output, table, progress, options);
    }
    ConversionTotals totals;
    OutputRing ring(output, progress, kSiteWrite);
    TextReader reader(input, [&ring](int fd) { ring.wait_until_readable(fd); });
    StreamConverter converter(table);
    bool look_for_nul = options.look_for_nul;
    const bool stop_at_nul = options.stop_at_first_nul;
    try {
        for (bool stopped = false; !stopped;) {
            checkpoint();
            if (options.stop_when_asked && deferred_signal() != 0) {
                throw Terminated{deferred_signal()};
            }
            std::string_view text = reader.next_text();
            if (text.empty()) break;
            if (look_for_nul) {
                if (const void* nul = std::memchr(text.data(), 0, text.size()); nul != nullptr) {
                    totals.text_holds_nul = true;
                    totals.first_nul_offset =
                        totals.bytes_read +
                        static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
                    look_for_nul = false;
                    if (stop_at_nul) {
                        text = text.substr(0, static_cast<std::size_t>(
                                                  static_cast<const char*>(nul) - text.data()));
                        stopped = true;
                    }
                }
            }
            totals.bytes_read += text.size();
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

    const std::string_view sauce = reader.sauce();
    totals.has_sauce = !sauce.empty();
    totals.bytes_read += sauce.size();
    totals.bytes_written += write_all(output, sauce);
    return totals;
}

}  // namespace mcidwex
