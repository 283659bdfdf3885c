#include "dos_cli/file_opening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_errors.h"
#include "base/path_resolution.h"
#include "base/run_signals.h"
#include "base/same_file.h"
#include "dos_cli/name_check.h"
#include "dos_cli/name_resolver.h"

namespace mcidwex {
namespace {

constexpr std::uint16_t kSegment = 0x0101;
constexpr Site kSiteInputEmpty{kSegment, 0x0010};
constexpr Site kSiteInputBadName{kSegment, 0x0020};
constexpr Site kSiteInputDrive{kSegment, 0x0030};
constexpr Site kSiteInputMissing{kSegment, 0x0040};
constexpr Site kSiteInputOpen{kSegment, 0x0050};
constexpr Site kSiteInputDirectory{kSegment, 0x0060};
constexpr Site kSiteOutputEmpty{kSegment, 0x0110};
constexpr Site kSiteOutputBadName{kSegment, 0x0120};
constexpr Site kSiteOutputDrive{kSegment, 0x0130};
constexpr Site kSiteOutputOpen{kSegment, 0x0150};
constexpr Site kSiteOutputDirectory{kSegment, 0x0160};
constexpr Site kSiteOutputLink{kSegment, 0x0170};
constexpr Site kSiteSameFile{kSegment, 0x0310};

constexpr int kCommonFlags = O_CLOEXEC | O_NOCTTY;

// openat(2) of the entry a link with the name typed leads to, where path_resolution.h lets
// it be followed, retried when a signal interrupts a wait (a FIFO waiting for its other end).
int open_retrying(const DirectoryEntry& entry, int flags, mode_t mode = 0) {
    for (;;) {
        const int fd =
            ::openat(entry.directory.fd(), entry.name.c_str(),
                     flags | kCommonFlags | (entry.kernel_follows ? 0 : O_NOFOLLOW), mode);
        if (fd >= 0 || errno != EINTR) return fd;
        checkpoint();
    }
}

DirectoryEntry followed(const ResolvedName& resolved) {
    return resolve_path_at(resolved.entry.directory.fd(), resolved.entry.name,
                           LinkPolicy::FollowOwnedLinks, LastPart::Followed);
}

// Only the permission bits, as the input has them: a new output is never readable by anyone
// the input keeps out (the umask still applies).
mode_t permission_bits(const FileHandle& input) {
    struct stat st;
    if (::fstat(input.fd(), &st) != 0) return S_IRUSR | S_IWUSR;
    return st.st_mode & 0777;
}

bool is_directory(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_refusal(int err) {
    return err == EACCES || err == EPERM || err == EROFS || err == EISDIR;
}

}  // namespace

void check_name_for_opening(const FileName& name, Site empty_site, Site bad_site, Site drive_site) {
    if (name.empty()) fail(Error::BadFileNameOrNumber, empty_site);
    if (!is_valid_file_name(name.typed, current_directory())) fail(Error::BadFileName, bad_site);
    if (has_drive_prefix(name.typed)) fail(Error::DeviceUnavailable, drive_site);
}

FileHandle open_input(const FileName& name) {
    check_name_for_opening(name, kSiteInputEmpty, kSiteInputBadName, kSiteInputDrive);
    const ResolvedName resolved = resolve_name(name.typed);
    if (!resolved.exists) fail(Error::FileNotFound, kSiteInputMissing);
    const int fd = open_retrying(followed(resolved), O_RDONLY);
    if (fd < 0) {
        fail(errno == ENOENT ? Error::FileNotFound : error_for_open(errno), kSiteInputOpen);
    }
    FileHandle handle(fd);
    if (is_directory(fd)) fail(Error::PathFileAccessError, kSiteInputDirectory);
    return handle;
}

FileHandle open_output(const FileName& name, const FileHandle& input) {
    check_name_for_opening(name, kSiteOutputEmpty, kSiteOutputBadName, kSiteOutputDrive);
    const ResolvedName resolved = resolve_name(name.typed);
    if (resolved.other_spelling_is_link) fail(Error::PathFileAccessError, kSiteOutputLink);
    const DirectoryEntry entry = followed(resolved);
    int fd = open_retrying(entry, O_WRONLY | O_CREAT, permission_bits(input));
    const int first_error = errno;
    if (fd < 0 && is_refusal(first_error)) fd = open_retrying(entry, O_RDONLY);
    if (fd < 0) fail(error_for_open(first_error), kSiteOutputOpen);
    FileHandle handle(fd);
    if (is_directory(fd)) fail(Error::PathFileAccessError, kSiteOutputDirectory);
    return handle;
}

void refuse_same_file(const FileHandle& input, const FileHandle& output) {
    struct stat in;
    struct stat out;
    if (::fstat(input.fd(), &in) != 0 || ::fstat(output.fd(), &out) != 0) return;
    if (same_file(in, out)) {
        fail(Error::FileAlreadyOpen, kSiteSameFile);
    }
}

bool standard_output_is_a_file() {
    struct stat out;
    return ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode);
}

void refuse_standard_output_onto(const struct stat& file, Site site) {
    struct stat out;
    if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return;
    if (!same_file(out, file)) return;
    // Nothing of the run has been written there yet; the report goes to standard error
    // instead, unless that is the same file too.
    struct stat err;
    const bool error_is_file_too = ::fstat(STDERR_FILENO, &err) == 0 && same_file(err, file);
    const int null_fd = error_is_file_too ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    ::dup2(error_is_file_too ? null_fd : STDERR_FILENO, STDOUT_FILENO);
    if (null_fd >= 0) ::close(null_fd);
    fail(Error::FileAlreadyOpen, site);
}

}  // namespace mcidwex
