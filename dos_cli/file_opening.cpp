#include "dos_cli/file_opening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "base/error_sites.h"
#include "base/file_errors.h"
#include "base/path_resolution.h"
#include "base/run_signals.h"
#include "base/same_file.h"
#include "base/user_name.h"
#include "dos_cli/name_check.h"
#include "dos_cli/name_resolver.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::FileOpening& kSites = kErrorSites.file_opening;

constexpr int kCommonFlags = O_CLOEXEC | O_NOCTTY;
constexpr int kTries = 100;
constexpr const char* kAccessList = "system.posix_acl_access";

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

// A file the run may write although the user typed another spelling: a regular file of the
// running user or of root, never one that another user prepared for the run to write into (a
// file writable for all, a FIFO).
bool is_own_regular_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == running_user());
}

// A new output takes the directory's default access list, which may give users access the
// input never gave them (`setfacl -d -m u:someone:rwx` on a directory they write): it goes,
// and the permission bits, never wider than the input's, are all that is left. Where it cannot
// be removed, the new output is removed again and the run fails.
void drop_inherited_access_list(const FileHandle& output, const DirectoryEntry& entry) {
    if (::fremovexattr(output.fd(), kAccessList) == 0 || errno == ENODATA || errno == ENOTSUP) {
        return;
    }
    const int err = errno;
    struct stat made;
    struct stat named;
    if (::fstat(output.fd(), &made) == 0 &&
        ::fstatat(entry.directory.fd(), entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(made, named)) {
        ::unlinkat(entry.directory.fd(), entry.name.c_str(), 0);
    }
    fail(error_for_open(err), kSites.output_access_list);
}

// An existing output found under another spelling than the one typed, looked at before it is
// opened (opening a FIFO or a device can do something) and again once it is open.
FileHandle open_other_spelling(const DirectoryEntry& entry) {
    struct stat named;
    if (::fstatat(entry.directory.fd(), entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        fail(error_for_open(errno), kSites.output_open);
    }
    if (!is_own_regular_file(named)) fail(Error::PathFileAccessError, kSites.output_not_own);
    // O_NONBLOCK: a FIFO put there meanwhile is not waited for; a regular file ignores it.
    int fd = open_retrying(entry, O_WRONLY | O_NONBLOCK);
    const int first_error = errno;
    if (fd < 0 && is_refusal(first_error)) fd = open_retrying(entry, O_RDONLY | O_NONBLOCK);
    if (fd < 0) fail(error_for_open(first_error), kSites.output_open);
    FileHandle handle(fd);
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !is_own_regular_file(opened) || !same_file(named, opened)) {
        fail(Error::PathFileAccessError, kSites.output_not_own);
    }
    return handle;
}

}  // namespace

void check_name_for_opening(const FileName& name, Site bad_site, Site drive_site) {
    if (!is_valid_file_name(name.typed, current_directory())) fail(Error::BadFileName, bad_site);
    if (has_drive_prefix(name.typed)) fail(Error::DeviceUnavailable, drive_site);
}

void check_name_for_opening(const FileName& name, Site empty_site, Site bad_site, Site drive_site) {
    if (name.empty()) fail(Error::BadFileNameOrNumber, empty_site);
    check_name_for_opening(name, bad_site, drive_site);
}

FileHandle open_input(const FileName& name) {
    check_name_for_opening(name, kSites.input_bad_name, kSites.input_drive);
    const ResolvedName resolved = resolve_name(name.typed);
    if (!resolved.exists) fail(Error::FileNotFound, kSites.input_missing);
    const int fd = open_retrying(followed(resolved), O_RDONLY);
    if (fd < 0) {
        fail(errno == ENOENT ? Error::FileNotFound : error_for_open(errno), kSites.input_open);
    }
    FileHandle handle(fd);
    if (is_directory(fd)) fail(Error::PathFileAccessError, kSites.input_directory);
    return handle;
}

FileHandle open_output(const FileName& name, const FileHandle& input) {
    check_name_for_opening(name, kSites.output_empty, kSites.output_bad_name, kSites.output_drive);
    const ResolvedName resolved = resolve_name(name.typed);
    if (resolved.other_spelling_is_link) fail(Error::PathFileAccessError, kSites.output_link);
    if (resolved.other_spelling) return open_other_spelling(resolved.entry);
    const DirectoryEntry entry = followed(resolved);
    // Created exclusively, so that the run knows the file is its own new one.
    int fd = -1;
    bool created = false;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        fd = open_retrying(entry, O_WRONLY | O_CREAT | O_EXCL, permission_bits(input));
        if (fd >= 0 || errno != EEXIST) {
            created = fd >= 0;
            break;
        }
        // Removed again between the two opens: created on the next try.
        fd = open_retrying(entry, O_WRONLY);
        if (fd >= 0 || errno != ENOENT) break;
    }
    const int first_error = errno;
    if (fd < 0 && is_refusal(first_error)) fd = open_retrying(entry, O_RDONLY);
    if (fd < 0) fail(error_for_open(first_error), kSites.output_open);
    FileHandle handle(fd);
    if (created) drop_inherited_access_list(handle, entry);
    if (is_directory(fd)) fail(Error::PathFileAccessError, kSites.output_directory);
    return handle;
}

void refuse_same_file(const FileHandle& input, const FileHandle& output) {
    struct stat in;
    struct stat out;
    if (::fstat(input.fd(), &in) != 0 || ::fstat(output.fd(), &out) != 0) return;
    if (same_file(in, out)) {
        fail(Error::FileAlreadyOpen, kSites.same_file);
    }
}

bool standard_output_is_a_file() {
    struct stat out;
    return ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode);
}

void refuse_standard_output_onto(const struct stat& file, Site site,
                                 std::span<const struct stat> other_files) {
    struct stat out;
    if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return;
    if (!same_file(out, file)) return;
    // Nothing of the run has been written there yet; the report goes to standard error
    // instead, unless that is a file of the run too.
    struct stat err;
    const bool error_known = ::fstat(STDERR_FILENO, &err) == 0;
    bool error_is_file_too = error_known && same_file(err, file);
    for (const struct stat& other : other_files) {
        error_is_file_too = error_is_file_too || (error_known && same_file(err, other));
    }
    const int null_fd = error_is_file_too ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    ::dup2(error_is_file_too ? null_fd : STDERR_FILENO, STDOUT_FILENO);
    if (null_fd >= 0) ::close(null_fd);
    fail(Error::FileAlreadyOpen, site);
}

}  // namespace mcidwex
