#include "core/stream_conversion.h"

#include <cstring>
#include <string_view>

#include "base/run_signals.h"
#include "core/stream_converter.h"
#include "core/text_reader.h"
#include "core/word_keeping_conversion.h"

namespace mcidwex {
namespace {

constexpr std::uint16_t kSegment = 0x0103;
constexpr Site kSiteWrite{kSegment, 0x0020};
constexpr Site kSiteInputCutShort{kSegment, 0x0060};

// Writes all of the bytes (with no output, only counts them).
std::size_t write_all(FileHandle* output, std::string_view bytes) {
    std::size_t done = output == nullptr ? bytes.size() : 0;
    while (done < bytes.size()) done += output->write_some(bytes.substr(done), kSiteWrite);
    return done;
}

// Writes what the converter holds and empties it. The progress hears of a pair once all its
// bytes are out, also when a write puts out only part of them before the next one fails.
void write_converted(FileHandle* output, StreamConverter& converter, ConversionProgress& progress,
                     ConversionTotals& totals) {
    const std::string_view bytes = converter.converted();
    std::size_t pairs_told = 0;
    std::size_t done = output == nullptr ? bytes.size() : 0;
    const auto tell = [&] {
        const std::size_t pairs = converter.pairs_within(done);
        if (pairs == pairs_told) return;
        progress.pairs_written(pairs - pairs_told);
        pairs_told = pairs;
    };
    while (done < bytes.size()) {
        done += output->write_some(bytes.substr(done), kSiteWrite);
        tell();
    }
    tell();
    totals.pairs += pairs_told;
    totals.bytes_written += done;
    converter.clear();
}

}  // namespace

ConversionTotals convert_stream(FileHandle& input, FileHandle* output, const CodeTable& table,
                                ConversionProgress& progress, ConversionOptions options) {
    if (options.skip_in_word) {
        return convert_stream_keeping_words(input, output, table, progress, options);
    }
    ConversionTotals totals;
    TextReader reader(input);
    StreamConverter converter(table);
    bool look_for_nul = options.look_for_nul;
    for (;;) {
        checkpoint();
        if (options.stop_when_asked && deferred_signal() != 0) throw Terminated{deferred_signal()};
        if (reader.may_wait()) progress.before_wait();
        const std::string_view text = reader.next_text();
        if (text.empty()) break;
        totals.bytes_read += text.size();
        if (look_for_nul) {
            if (const void* nul = std::memchr(text.data(), 0, text.size())) {
                totals.text_holds_nul = true;
                totals.first_nul_offset =
                    totals.bytes_read - text.size() +
                    static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
                if (options.stop_at_nul) return totals;
                look_for_nul = false;
            }
        }
        converter.convert(text);
        // The input was cut short by another program while being read: nothing of this piece
        // goes out.
        if (!reader.last_text_whole()) fail(Error::DeviceIoError, kSiteInputCutShort);
        write_converted(output, converter, progress, totals);
        progress.between_blocks();
    }
    converter.finish();
    write_converted(output, converter, progress, totals);

    const std::string_view sauce = reader.sauce();
    totals.has_sauce = !sauce.empty();
    totals.bytes_read += sauce.size();
    totals.bytes_written += write_all(output, sauce);
    return totals;
}

}  // namespace mcidwex
