#include "linux_cli/stdout_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/error_sites.h"
#include "base/explained_failure.h"
#include "base/file_errors.h"
#include "base/path_resolution.h"
#include "base/run_signals.h"
#include "base/same_file.h"
#include "core/stream_conversion.h"
#include "linux_cli/standard_output.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;

FileHandle duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) fail(error_for_open(errno), kSites.stdout_duplicate);
    return FileHandle(copy);
}

// As cat opens it, a FIFO's writer waited for, but a symbolic link followed only as
// path_resolution.h allows.
FileHandle open_input(const std::string& path) {
    const DirectoryEntry entry =
        resolve_path(path, LinkPolicy::FollowOwnedLinks, LastPart::Followed);
    for (;;) {
        const int fd =
            ::openat(entry.directory.fd(), entry.name.c_str(),
                     O_RDONLY | O_NOCTTY | O_CLOEXEC | (entry.kernel_follows ? 0 : O_NOFOLLOW));
        if (fd >= 0) return FileHandle(fd);
        if (errno != EINTR) {
            fail(errno == ENOENT ? Error::FileNotFound : error_for_open(errno), kSites.stdout_open);
        }
        checkpoint();
    }
}

bool reads_standard_input(const LinuxOptions& options) {
    return options.files.empty() || options.files[0] == "-";
}

// Standard output or standard error onto the input (`>> in`, `2>> in`): the results would be
// read again without end, a message would go into the file. Refused with 55; then standard
// error is /dev/null when it is the input, so that nothing at all goes there.
void refuse_streams_onto_input(const FileHandle& input, const FileHandle& output) {
    struct stat in;
    if (::fstat(input.fd(), &in) != 0) return;
    struct stat err;
    if (::fstat(STDERR_FILENO, &err) == 0 && S_ISREG(err.st_mode) && same_file(in, err)) {
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDERR_FILENO);
            ::close(null_fd);
        }
        fail(Error::FileAlreadyOpen, kSites.stdout_same_file);
    }
    struct stat out;
    if (::fstat(output.fd(), &out) == 0 && S_ISREG(out.st_mode) && same_file(in, out)) {
        fail(Error::FileAlreadyOpen, kSites.stdout_same_file);
    }
}

}  // namespace

RunOutcome run_stdout(const LinuxOptions& options, const CodeTable& table, StatusLine& line) {
    const bool from_standard_input = reads_standard_input(options);
    const std::string name = from_standard_input ? "standard input" : options.files[0];
    RunOutcome outcome;
    try {
        FileHandle input =
            from_standard_input ? duplicate(STDIN_FILENO) : open_input(options.files[0]);
        FileHandle output = duplicate(STDOUT_FILENO);
        refuse_streams_onto_input(input, output);
        ConversionProgress no_progress;
        convert_stream(input, &output, table, no_progress,
                       ConversionOptions{.skip_in_word = options.skip_in_word,
                                         .skip_in_escape = options.skip_in_escape});
    } catch (const FatalError& error) {
        end_if_reader_went_away();
        line.print("mcidwex: " + name + ": " + failure_text(error));
        outcome.status = error.number();
    } catch (const Terminated& terminated) {
        outcome.signal = terminated.signal_number;
    }
    return outcome;
}

}  // namespace mcidwex
