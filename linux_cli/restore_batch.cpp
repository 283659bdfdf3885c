#include "linux_cli/restore_batch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/directory_entry.h"
#include "base/file_errors.h"
#include "base/same_file.h"
#include "core/stream_conversion.h"
#include "linux_cli/batch_jobs.h"
#include "linux_cli/batch_report.h"
#include "linux_cli/error_segment.h"
#include "linux_cli/file_list.h"
#include "linux_cli/file_survey.h"
#include "linux_cli/item_survey.h"
#include "linux_cli/large_file_gate.h"

namespace mcidwex {
namespace {

constexpr Site kSiteOpen{kLinuxSegment, 0x00D0};
constexpr Site kSiteRead{kLinuxSegment, 0x00E0};
constexpr Site kSiteRename{kLinuxSegment, 0x00F0};
constexpr std::size_t kChunk = 64 * 1024;

FileOutcome outcome_of(FileOutcome::Kind kind, std::string text, int number = 0) {
    FileOutcome outcome;
    outcome.kind = kind;
    outcome.text = std::move(text);
    outcome.number = number;
    return outcome;
}

// Left alone: not this program's backup of the file, or not safely to be restored.
FileOutcome left_alone(std::string text) {
    return outcome_of(FileOutcome::Kind::Failed, std::move(text) + ", left alone", 1);
}

DirectoryEntry entry_of(const BatchItem& item) {
    if (item.kind != BatchItem::Kind::Found) return open_directory_entry(item.name);
    const int fd = ::fcntl(item.directory->fd(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) fail(error_for_open(errno), kSiteOpen);
    return DirectoryEntry{FileHandle(fd), item.entry_name};
}

// Opened for reading, following no link, not waiting for a FIFO, and leaving the access time
// alone where the system allows; -1 with errno on failure.
int open_plain(const DirectoryEntry& entry, const std::string& name) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = ::openat(entry.directory.fd(), name.c_str(), flags | O_NOATIME);
    // Not the file's owner.
    if (fd < 0 && errno == EPERM) return ::openat(entry.directory.fd(), name.c_str(), flags);
    return fd;
}

bool read_exactly(int fd, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(error_for_read(errno), kSiteRead);
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Whether two open files hold the same bytes, both read from their start.
bool same_content(int a, int b) {
    if (::lseek(a, 0, SEEK_SET) != 0 || ::lseek(b, 0, SEEK_SET) != 0) {
        fail(error_for_read(errno), kSiteRead);
    }
    struct stat sa;
    struct stat sb;
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) fail(error_for_read(errno), kSiteRead);
    if (sa.st_size != sb.st_size) return false;
    std::string x(kChunk, '\0');
    std::string y(kChunk, '\0');
    for (off_t left = sa.st_size; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<off_t>(left, kChunk));
        if (!read_exactly(a, x.data(), n) || !read_exactly(b, y.data(), n)) return false;
        if (std::memcmp(x.data(), y.data(), n) != 0) return false;
        left -= static_cast<off_t>(n);
    }
    return true;
}

struct Restorer {
    const LinuxOptions& options;
    const CodeTable& table;

    FileOutcome restore(const BatchItem& item) const {
        if (auto outcome = outcome_without_survey(item)) return std::move(*outcome);
        const LargeFileGate::Pass pass = large_file_gate().admit(item);
        try {
            return restore_entry(entry_of(item), item.name);
        } catch (const FatalError& error) {
            return failure_outcome(error);
        }
    }

    FileOutcome skipped(SkipReason reason) const {
        return outcome_of(FileOutcome::Kind::Skipped, skip_text(reason, options.backup_suffix, 0));
    }

    FileOutcome restore_entry(DirectoryEntry entry, const std::string& shown) const {
        const std::string backup_name = entry.name + options.backup_suffix;
        const std::string backup_shown = shown + options.backup_suffix;
        struct stat named;
        if (::fstatat(entry.directory.fd(), entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(errno == ENOENT ? Error::FileNotFound : error_for_open(errno), kSiteOpen);
        }
        if (S_ISDIR(named.st_mode)) {
            return outcome_of(FileOutcome::Kind::Failed,
                              "is a directory (-r restores the files below it)",
                              static_cast<int>(Error::PathFileAccessError));
        }
        if (S_ISLNK(named.st_mode)) return skipped(SkipReason::SymbolicLink);
        if (!S_ISREG(named.st_mode)) return skipped(SkipReason::NotRegular);
        if (entry.name.ends_with(options.backup_suffix)) return skipped(SkipReason::Backup);
        struct stat backup;
        if (::fstatat(entry.directory.fd(), backup_name.c_str(), &backup, AT_SYMLINK_NOFOLLOW) !=
            0) {
            if (errno == ENOENT) return outcome_of(FileOutcome::Kind::Unchanged, "has no backup");
            fail(error_for_open(errno), kSiteOpen);
        }
        if (!S_ISREG(backup.st_mode)) {
            return left_alone("its backup " + backup_shown + " is not a regular file");
        }
        const FileHandle file(open_plain(entry, entry.name));
        if (file.fd() < 0) fail(error_for_open(errno), kSiteOpen);
        struct stat opened;
        if (::fstat(file.fd(), &opened) != 0 || !same_file(opened, named)) {
            return left_alone("changed while it was looked at");
        }
        // Another run converting or restoring it holds this lock.
        if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            return outcome_of(FileOutcome::Kind::Failed, "another run is working on it",
                              static_cast<int>(Error::PermissionDenied));
        }
        FileHandle original(open_plain(entry, backup_name));
        if (original.fd() < 0) fail(error_for_open(errno), kSiteOpen);
        struct stat original_status;
        if (::fstat(original.fd(), &original_status) != 0 || !same_file(original_status, backup)) {
            return left_alone("its backup " + backup_shown + " changed while it was looked at");
        }
        // Blocking reads again, still without touching the access time.
        ::fcntl(original.fd(), F_SETFL, ::fcntl(original.fd(), F_GETFL) & ~O_NONBLOCK);
        // What converting the backup gives, beside the file: the same bytes, or no backup of it.
        FileHandle conversion(::memfd_create("mcidwex-restore", MFD_CLOEXEC));
        if (conversion.fd() < 0) fail(error_for_open(errno), kSiteOpen);
        ConversionProgress no_progress;
        const ConversionTotals totals =
            convert_stream(original, &conversion, table, no_progress,
                           ConversionOptions{.skip_in_word = options.skip_in_word});
        // A conversion that changed nothing made no backup: this one is itself converted text
        // (a backup converted in its turn), and putting it back would undo nothing.
        if (!totals.changed()) {
            return left_alone("its backup " + backup_shown + " has no codes to convert back");
        }
        if (!same_content(conversion.fd(), file.fd())) {
            return left_alone("is not what its backup " + backup_shown +
                              " converts to (changed since, or another's backup)");
        }
        if (sticky_refuses(entry, named, backup)) {
            return outcome_of(FileOutcome::Kind::Failed,
                              "in a sticky directory, only its owner may restore it",
                              static_cast<int>(Error::PathFileAccessError));
        }
        FileOutcome outcome;
        outcome.kind = FileOutcome::Kind::Changed;
        outcome.codes = totals.codes();
        if (options.restore_dry_run) return outcome;
        struct stat now_file;
        struct stat now_backup;
        if (::fstatat(entry.directory.fd(), entry.name.c_str(), &now_file, AT_SYMLINK_NOFOLLOW) !=
                0 ||
            !same_file(now_file, named) || now_file.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
            now_file.st_mtim.tv_nsec != opened.st_mtim.tv_nsec ||
            ::fstatat(entry.directory.fd(), backup_name.c_str(), &now_backup,
                      AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(now_backup, backup)) {
            return left_alone("changed while it was looked at");
        }
        if (::renameat(entry.directory.fd(), backup_name.c_str(), entry.directory.fd(),
                       entry.name.c_str()) != 0) {
            fail(error_for_open(errno), kSiteRename);
        }
        return outcome;
    }

    // In a sticky directory (/tmp) only the owner of an entry or of the directory may rename
    // it or over it: found out before anything is done.
    static bool sticky_refuses(const DirectoryEntry& entry, const struct stat& file,
                               const struct stat& backup) {
        struct stat directory;
        const uid_t user = ::geteuid();
        if (user == 0 || ::fstat(entry.directory.fd(), &directory) != 0 ||
            (directory.st_mode & S_ISVTX) == 0 || user == directory.st_uid) {
            return false;
        }
        return user != file.st_uid || user != backup.st_uid;
    }
};

}  // namespace

RunOutcome run_restore(const LinuxOptions& options, const CodeTable& table, StatusLine& line) {
    const std::vector<BatchItem> items = file_list(options);
    BatchReport report(line, options.verbosity, counted_files(items),
                       options.restore_dry_run ? "to restore" : "restored", options.strict);
    const Restorer restorer{options, table};
    return run_jobs(items, JobLimits{.jobs = jobs_asked(options.jobs)}, report,
                    [&](const BatchItem& item) { return restorer.restore(item); });
}

}  // namespace mcidwex
