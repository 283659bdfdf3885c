/*
 * Copies the text piece by piece through a scanner that pairs an at sign with the byte after it,
 * building each piece's output in one reused string and writing it before the next read. The
 * scanner lives outside the loop, so a pair split between two pieces is still recognised. After
 * the loop come an at sign left without a second byte, then the SAUCE data, so the output keeps
 * the input's order.
 */
#include "core/word_keeping_conversion.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/run_signals.h"
#include "core/pair_scanner.h"
#include "core/text_reader.h"

namespace mcidwex {
namespace {

constexpr std::uint16_t kSegment = 0x0103;
constexpr Site kSiteWrite{kSegment, 0x0070};

// With a null output the bytes count as written though none are; otherwise a short write is
// continued from where it ended.
std::size_t write_all(FileHandle* output, std::string_view bytes) {
    std::size_t done = output == nullptr ? bytes.size() : 0;
    while (done < bytes.size()) done += output->write_some(bytes.substr(done), kSiteWrite);
    return done;
}

}  // namespace

ConversionTotals convert_stream_keeping_words(FileHandle& input, FileHandle* output,
                                              const CodeTable& table, ConversionProgress& progress,
                                              ConversionOptions options) {
    ConversionTotals totals;
    TextReader reader(input);
    PairScanner scanner(table);
    std::string converted;
    bool look_for_nul = options.look_for_nul;
    for (bool stopped = false; !stopped;) {
        checkpoint();
        if (options.stop_when_asked && deferred_signal() != 0) throw Terminated{deferred_signal()};
        std::string_view text = reader.next_text();
        if (text.empty()) break;
        if (look_for_nul) {
            if (const void* nul = std::memchr(text.data(), 0, text.size())) {
                const auto before =
                    static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
                totals.text_holds_nul = true;
                // bytes_read does not include this piece yet, so the sum counts from where reading
                // started: 1000 bytes before it and a NUL at index 5 give 1005.
                totals.first_nul_offset = totals.bytes_read + before;
                look_for_nul = false;
                if (options.stop_at_first_nul) {
                    text = text.substr(0, before);
                    stopped = true;
                }
            }
        }
        totals.bytes_read += text.size();
        converted.clear();
        std::uint64_t pairs = 0;
        for (const char byte : text) {
            const auto pair = scanner.step(static_cast<std::uint8_t>(byte));
            if (scanner.at_pending()) continue;  // the at sign waits for its second byte
            if (!pair) {
                converted += byte;
                continue;
            }
            ++pairs;
            if (pair->is_code && pair->mark != PairMark::InsideWord) {
                converted += table.replacement_after_at(pair->second);
            } else {
                // The at sign was held back when it was scanned, perhaps in an earlier piece, so
                // it has to be put back here before its second byte.
                converted += '@';
                converted += byte;
            }
        }
        totals.bytes_written += write_all(output, converted);
        totals.pairs += pairs;
        progress.pairs_written(pairs);
        progress.between_blocks();
    }
    // An at sign as the last byte of text never completes a pair in the loop; it is written
    // unchanged and still counted as one.
    if (scanner.at_pending()) {
        totals.bytes_written += write_all(output, "@");
        ++totals.pairs;
        progress.pairs_written(1);
    }
    const std::string_view sauce = reader.sauce();
    totals.has_sauce = !sauce.empty();
    totals.bytes_read += sauce.size();
    totals.bytes_written += write_all(output, sauce);
    return totals;
}

}  // namespace mcidwex
