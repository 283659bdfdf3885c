#include "core/stream_conversion.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#include "base/error_sites.h"
#include "base/run_signals.h"
#include "core/chunk_converters.h"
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

// A text this long, to an output, may be converted on threads of its own (pieces of kPiece
// bytes): below it, starting them is not worth it.
constexpr std::uint64_t kOnThreadsFrom = 8 << 20;
constexpr std::size_t kPiece = 512 << 10;
// A dense text takes four: with three the byte loop held every thread up; with four and more
// their writes, one after the other into the file, are what the others wait for.
constexpr int kMostConverterThreads = 4;
// A sparse text takes two: their pieces are written from where they were converted, and a
// third gained nothing.
constexpr int kMostSparseThreads = 2;

// Whether the byte loop is more work than writing: one byte in 32 is an at sign, or more.
bool dense(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '@')) * 32 >= text.size();
}

// Threads for converting: up to four (more gained nothing when measured), one fewer than the
// processors the process may run on (the reading and the writing take little of one each).
int converter_threads() {
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 0;
    return std::clamp(CPU_COUNT(&cpus) - 1, 0, kMostConverterThreads);
}

// Conversions in progress in this process: one among others (the jobs of a run over many
// files) takes no threads of its own, the processors are busy already.
std::atomic<int> conversions_in_progress{0};

class ConversionInProgress {
  public:
    ConversionInProgress() : others_(conversions_in_progress.fetch_add(1)) {}
    ~ConversionInProgress() { conversions_in_progress.fetch_sub(1); }
    ConversionInProgress(const ConversionInProgress&) = delete;
    ConversionInProgress& operator=(const ConversionInProgress&) = delete;
    bool only_one() const { return others_ == 0; }

  private:
    int others_;
};

}  // namespace

ConversionTotals convert_stream(FileHandle& input, FileHandle* output, const CodeTable& table,
                                ConversionProgress& progress, ConversionOptions options) {
    if (options.skip_in_word || options.skip_in_escape) {
        return convert_stream_keeping_marked(input, output, table, progress, options);
    }
    const ConversionInProgress alone;
    ConversionTotals totals;
    OutputRing ring(output, progress, kSites.stream_write);
    TextReader reader(
        input, [&ring](int fd) { ring.wait_until_readable(fd); }, options.kept_input);
    const auto size = reader.regular_size();
    if (size) ring.plan_for(*size);
    // A large text to an output is read in pieces that wait for converter threads; the first
    // piece decides how many, and whether they are worth it (a sparse one: only where they
    // write their own pieces).
    const int threads = output != nullptr && size && *size >= kOnThreadsFrom && alone.only_one()
                            ? converter_threads()
                            : 0;
    const std::size_t longest_piece =
        threads > 0 ? reader.keep_pieces(static_cast<std::size_t>(threads) + 3, kPiece) : 0;
    StreamConverter converter(table);
    TextGate gate(options);
    try {
        bool first = true;
        bool on_threads = false;
        bool at_pending = false;
        while (!gate.closed()) {
            gate.checkpoint();
            std::string_view text = reader.next_text();
            if (text.empty()) break;
            text = gate.admit(text, totals);
            if (first && threads > 0 && !text.empty()) {
                const bool sparse = !dense(text);
                on_threads = ring.convert_on_threads(
                    table, sparse ? std::min(threads, kMostSparseThreads) : threads, longest_piece,
                    sparse);
            }
            if (on_threads) {
                ring.convert_piece(text, at_pending, false);
                at_pending = ends_with_at_pending(text, at_pending);
            } else {
                convert_into(ring, converter, text);
                // Pieces read one after the other again.
                if (first && threads > 0) reader.keep_pieces(1, TextReader::kReadSize);
            }
            first = false;
            progress.between_blocks();
        }
        if (on_threads) {
            if (at_pending) ring.convert_piece({}, true, true);
        } else {
            const OutputRing::Space space = ring.space(StreamConverter::output_room(1), 1);
            ring.added(converter.finish(space.room));
        }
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
