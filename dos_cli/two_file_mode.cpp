#include "dos_cli/two_file_mode.h"

#include <sys/stat.h>

#include <optional>
#include <span>

#include "base/error_sites.h"
#include "core/stream_conversion.h"
#include "dos_cli/file_opening.h"
#include "dos_cli/name_resolver.h"
#include "dos_cli/progress_line.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::TwoFileMode& kSites = kErrorSites.two_file_mode;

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
        input, kSites.input_is_output,
        standard_output_is_a_file() ? existing_output(output_name) : std::nullopt);
    FileHandle output = open_output(output_name, input);
    refuse_same_file(input, output);
    refuse_standard_output_onto(output, kSites.output_is_output, status_of(input));
    // From here on the output never holds anything of an older file, even after SIGKILL.
    output.truncate_here(kSites.cut);
    ProgressLine progress(console, kProgressRow);
    convert_stream(input, &output, table, progress);
    output.close(kSites.close_output);
    input.close(kSites.close_input);
}

}  // namespace mcidwex
