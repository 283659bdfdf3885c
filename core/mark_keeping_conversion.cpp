/*
 * Converts byte by byte through a PairScanner, whose mark for each code decides whether it is kept
 * or replaced. Each text read passes the gate, is converted into one reused string and written,
 * and only then are its pairs counted and reported. After the loop come an at sign still waiting
 * and then copy_sauce, in that order.
 */
#include "core/mark_keeping_conversion.h"

#include <string>
#include <string_view>

#include "base/error_sites.h"
#include "base/run_signals.h"
#include "core/pair_scanner.h"
#include "core/text_gate.h"
#include "core/text_reader.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::Conversion& kSites = kErrorSites.conversion;

// Whether the options keep a code of this mark as it is.
bool kept(PairMark mark, ConversionOptions options) {
    return (mark == PairMark::InsideWord && options.skip_in_word) ||
           (mark == PairMark::InsideEscape && options.skip_in_escape);
}

}  // namespace

ConversionTotals convert_stream_keeping_marked(FileHandle& input, FileHandle* output,
                                               const CodeTable& table, ConversionProgress& progress,
                                               ConversionOptions options) {
    ConversionTotals totals;
    TextReader reader(input, {}, options.kept_input);
    PairScanner scanner(table);
    std::string converted;
    TextGate gate(options);
    while (!gate.closed()) {
        gate.checkpoint();
        std::string_view text = reader.next_text();
        if (text.empty()) break;
        text = gate.admit(text, totals);
        converted.clear();
        std::uint64_t pairs = 0;
        for (const char byte : text) {
            const auto pair = scanner.step(static_cast<std::uint8_t>(byte));
            // Nothing is put out yet. The scanner outlives the loop over texts, so a pair split
            // between two reads is still joined.
            if (scanner.at_pending()) continue;  // the at sign waits for its second byte
            if (!pair) {
                converted += byte;
                continue;
            }
            // Every pair counts, whether it is replaced, kept by an option or no code at all.
            ++pairs;
            if (pair->is_code && !kept(pair->mark, options)) {
                converted += table.replacement_after_at(pair->second);
            } else {
                // The at sign was held back at its own step, so it goes out here with its second
                // byte.
                converted += '@';
                converted += byte;
            }
        }
        totals.bytes_written += write_all(output, converted, kSites.word_keeping_write);
        totals.pairs += pairs;
        progress.pairs_written(pairs);
        progress.between_blocks();
    }
    // The input ended on a lone at sign: it is written as it is and counts as one pair.
    if (scanner.at_pending()) {
        totals.bytes_written += write_all(output, "@", kSites.word_keeping_write);
        ++totals.pairs;
        progress.pairs_written(1);
    }
    copy_sauce(reader, output, totals, kSites.word_keeping_write);
    return totals;
}

}  // namespace mcidwex
