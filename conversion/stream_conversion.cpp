#include "conversion/stream_conversion.h"

#include <string>
#include <string_view>

#include "console/run_signals.h"
#include "conversion/file_opening.h"
#include "conversion/progress_line.h"
#include "conversion/stream_converter.h"

namespace mcidwex {
namespace {

constexpr std::uint16_t kSegment = 0x0103;
constexpr Site kSiteRead{kSegment, 0x0010};
constexpr Site kSiteWrite{kSegment, 0x0020};
constexpr Site kSiteTruncate{kSegment, 0x0030};
constexpr Site kSiteCloseOutput{kSegment, 0x0040};
constexpr Site kSiteCloseInput{kSegment, 0x0050};

constexpr std::size_t kBlockSize = 256 * 1024;
constexpr int kProgressRow = 6;

void write_converted(FileHandle& output, StreamConverter& converter) {
    while (!converter.converted().empty()) {
        converter.consume(output.write_some(converter.converted(), kSiteWrite));
    }
}

// After a failure: what was converted goes out as far as the system lets it, and the output is
// cut there so no stale bytes of an older file follow it. The first failure is the one reported.
void save_what_was_converted(FileHandle& output, StreamConverter& converter) {
    try {
        write_converted(output, converter);
        output.truncate_here(kSiteTruncate);
    } catch (const FatalError&) {
    } catch (const Terminated&) {
    }
}

}  // namespace

void convert_files(FileHandle& input, FileHandle& output, const CodeTable& table, Console& console,
                   int backup_flag) {
    ProgressLine progress(console, kProgressRow + backup_flag);
    StreamConverter converter(table, progress, kBlockSize);
    std::string block(kBlockSize, '\0');
    const bool may_wait = input.may_wait();
    try {
        for (;;) {
            // Before waiting for a slow writer, the screen shows everything done so far.
            if (may_wait && !input.ready_to_read()) console.flush();
            const std::size_t n = input.read_some(block.data(), block.size(), kSiteRead);
            if (n == 0) break;
            converter.convert(std::string_view(block.data(), n));
            write_converted(output, converter);
            console.poll();
        }
        converter.finish();
        write_converted(output, converter);
        output.truncate_here(kSiteTruncate);
    } catch (...) {
        save_what_was_converted(output, converter);
        throw;
    }
    output.close(kSiteCloseOutput);
    input.close(kSiteCloseInput);
}

void run_conversion(const FileName& input_name, const FileName& output_name, const CodeTable& table,
                    Console& console, int backup_flag) {
    console.flush();  // opening a FIFO may wait for its writer
    FileHandle input = open_input(input_name);
    FileHandle output = open_output(output_name);
    refuse_same_file(input, output);
    convert_files(input, output, table, console, backup_flag);
}

}  // namespace mcidwex
