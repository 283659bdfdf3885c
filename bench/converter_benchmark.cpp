// The converter core in memory: bytes per second at several shares of at signs, with the
// progress line going nowhere, into the screen model, and into redirected output.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "bench/bbs_text.h"
#include "core/stream_converter.h"
#include "dos_cli/progress_line.h"
#include "screen/redirected_console.h"
#include "screen/screen_model.h"

namespace mcidwex {
namespace {

// At least 16 MiB in blocks of 256 KiB makes 64 full blocks a pass, plus a short one when the
// generated text overshoots.
constexpr std::size_t kInputSize = 16 << 20;
constexpr std::size_t kBlock = 256 * 1024;

// Builds a text on its first request and returns a reference to the static copy, so later runs
// reuse identical bytes. The percentage is the array index and must stay within 0 to 10.
const std::string& input_for(int percent) {
    static std::string inputs[11];
    std::string& in = inputs[percent];
    if (in.empty()) {
        bench::BbsText text(percent, 42);
        text.append(in, kInputSize);
    }
    return in;
}

// Each pass converts the whole input as one run does, block by block, telling a fresh
// progress of each block's pairs.
template <typename MakeProgress>
void convert_all(benchmark::State& state, const std::string& in, MakeProgress make_progress) {
    // The table and the buffers are set up once, outside the timed loop, with room for a full
    // block, so their cost stays out of the measurement.
    CodeTable table;
    table.load();
    std::vector<char> bytes(StreamConverter::output_room(kBlock));
    std::vector<std::uint32_t> pair_ends(StreamConverter::pair_room(kBlock));
    const StreamConverter::Room room{bytes.data(), pair_ends.data(), 0};
    for (auto _ : state) {
        auto progress = make_progress();
        StreamConverter converter(table);
        const auto take = [&](StreamConverter::Converted converted) {
            // Keeps the compiler from treating the output buffer's pointer as unused. Each result
            // is taken before the next convert call, because all calls are given the same room.
            benchmark::DoNotOptimize(bytes.data());
            progress.pairs_written(converted.pairs);
        };
        for (std::size_t pos = 0; pos < in.size(); pos += kBlock) {
            take(converter.convert(std::string_view(in).substr(pos, kBlock), room));
        }
        // The result of finish goes through take as well, so pairs it reports also reach the
        // progress.
        take(converter.finish(room));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    // Measured from the finished text, since the requested percentage only steers the generator's
    // rolls.
    state.counters["at_signs_%"] = 100.0 *
                                   static_cast<double>(std::count(in.begin(), in.end(), '@')) /
                                   static_cast<double>(in.size());
}

const std::string& input(const benchmark::State& state) {
    return input_for(static_cast<int>(state.range(0)));
}

void BM_CoreOnly(benchmark::State& state) {
    convert_all(state, input(state), [] { return ConversionProgress{}; });
}

void BM_WithScreenProgress(benchmark::State& state) {
    // The console outlives the passes: each gets a fresh ProgressLine, but all of them write to
    // this one model.
    ScreenModel console;
    convert_all(state, input(state), [&] { return ProgressLine(console, 6); });
}

void BM_WithRedirectedProgress(benchmark::State& state) {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    {
        // The inner scope destroys the console before its descriptor is closed.
        RedirectedConsole console(null_fd);
        convert_all(state, input(state), [&] { return ProgressLine(console, 6); });
    }
    ::close(null_fd);
}

// Each Arg is the percentage that input() reads through state.range(0), so it must be a valid
// index for input_for().
BENCHMARK(BM_CoreOnly)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WithScreenProgress)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WithRedirectedProgress)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mcidwex

BENCHMARK_MAIN();
