#include "dos_cli/two_file_mode.h"

#include <sys/stat.h>

#include <optional>
#include <span>

#include "core/stream_conversion.h"
#include "dos_cli/file_opening.h"
#include "dos_cli/name_resolver.h"
#include "dos_cli/progress_line.h"

namespace mcidwex {
namespace {

constexpr std::uint16_t kSegment = 0x0204;
constexpr Site kSiteInputIsOutput{kSegment, 0x0010};
constexpr Site kSiteOutputIsOutput{kSegment, 0x0020};
constexpr Site kSiteCut{kSegment, 0x0030};
constexpr Site kSiteCloseOutput{kSegment, 0x0040};
constexpr Site kSiteCloseInput{kSegment, 0x0050};

constexpr int kProgressRow = 6;

std::optional<struct stat> status_of(const FileHandle& file) {
    struct stat st;
    if (::fstat(file.fd(), &st) != 0) return std::nullopt;
    return st;
}

// The output as it is before it is opened, if it exists; only looked at (a link followed), to
// be told apart from standard error.
std::optional<struct stat> existing_output(const FileName& name) {
    if (name.empty()) return std::nullopt;
    try {
        const ResolvedName resolved = resolve_name(name.typed);
        struct stat st;
        if (resolved.exists &&
            ::fstatat(resolved.entry.directory.fd(), resolved.entry.name.c_str(), &st, 0) == 0) {
            return st;
        }
    } catch (const FatalError&) {
        // A name that leads nowhere names no file standard error could be.
    }
    return std::nullopt;
}

// Standard output onto `file` refused; standard error then gets the report unless it is
// `file` or `other` (the run's other file, when there is one).
void refuse_standard_output_onto(const FileHandle& file, Site site,
                                 const std::optional<struct stat>& other) {
    const std::optional<struct stat> st = status_of(file);
    if (!st) return;
    if (other) {
        refuse_standard_output_onto(*st, site, std::span<const struct stat>(&*other, 1));
    } else {
        refuse_standard_output_onto(*st, site);
    }
}

}  // namespace

void convert_two_files(const FileName& input_name, const FileName& output_name,
                       const CodeTable& table, Console& console) {
    // Opening a FIFO may wait for its other end: what the run shows comes first.
    if (!standard_output_is_a_file()) console.flush();
    FileHandle input = open_input(input_name);
    // Before a missing output is created, so that this refusal leaves nothing behind.
    refuse_standard_output_onto(
        input, kSiteInputIsOutput,
        standard_output_is_a_file() ? existing_output(output_name) : std::nullopt);
    FileHandle output = open_output(output_name, input);
    refuse_same_file(input, output);
    refuse_standard_output_onto(output, kSiteOutputIsOutput, status_of(input));
    // From here on the output never holds anything of an older file, even after SIGKILL.
    output.truncate_here(kSiteCut);
    ProgressLine progress(console, kProgressRow);
    convert_stream(input, &output, table, progress);
    output.close(kSiteCloseOutput);
    input.close(kSiteCloseInput);
}

}  // namespace mcidwex
