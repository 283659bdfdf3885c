#include "linux_cli/restore_batch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/directory_entry.h"
#include "base/directory_flags.h"
#include "base/error_sites.h"
#include "base/file_errors.h"
#include "base/same_file.h"
#include "linux_cli/batch_jobs.h"
#include "linux_cli/batch_report.h"
#include "linux_cli/conversion_comparison.h"
#include "linux_cli/file_list.h"
#include "linux_cli/file_outcome.h"
#include "linux_cli/large_file_gate.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;

FileOutcome outcome_of(FileOutcome::Kind kind, std::string text, int number = 0) {
    FileOutcome outcome;
    outcome.kind = kind;
    outcome.text = std::move(text);
    outcome.number = number;
    return outcome;
}

// Left alone: not this program's backup of the file, or not safely to be restored.
FileOutcome left_alone(std::string text) {
    return outcome_of(FileOutcome::Kind::LeftAlone, std::move(text) + ", left alone");
}

DirectoryEntry entry_of(const BatchItem& item) {
    if (item.kind != BatchItem::Kind::Found) return open_directory_entry(item.name);
    return DirectoryEntry{item.directory->open(), item.name};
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

// Whether the entry still is the open file, unchanged since `seen` (size, modification and
// status change times): a file rewritten or renamed meanwhile is not to be moved.
bool unchanged_since(const DirectoryEntry& entry, const std::string& name, int fd,
                     const struct stat& seen) {
    struct stat now;
    struct stat named;
    const auto same_time = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return ::fstat(fd, &now) == 0 &&
           ::fstatat(entry.directory.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(named, seen) && same_file(now, seen) && now.st_size == seen.st_size &&
           same_time(now.st_mtim, seen.st_mtim) && same_time(now.st_ctim, seen.st_ctim);
}

struct Restorer {
    const LinuxOptions& options;
    const CodeTable& table;

    FileOutcome restore(const BatchItem& item) const {
        if (auto outcome = outcome_without_file(item)) return std::move(*outcome);
        const LargeFileGate::Pass pass = large_file_gate().admit(item);
        try {
            return restore_entry(entry_of(item), item);
        } catch (const FatalError& error) {
            return failure_outcome(error);
        }
    }

    // A refusal that the rename would meet: a dry run says that the restore would fail so.
    FileOutcome refused(FileOutcome outcome) const {
        if (options.restore_dry_run) outcome.text = "would fail: " + outcome.text;
        return outcome;
    }

    // A directory that takes no rename over its entries.
    std::optional<FileOutcome> directory_refusal(const DirectoryEntry& entry) const {
        struct statx directory {};
        if (::statx(entry.directory.fd(), "", AT_EMPTY_PATH, 0, &directory) != 0) {
            fail(error_for_open(errno), kSites.restore_directory);
        }
        try {
            refuse_append_only_or_immutable(entry.directory.fd(), directory,
                                            kSites.restore_directory);
        } catch (const FatalError& error) {
            return refused(failure_outcome(error));
        }
        return std::nullopt;
    }

    FileOutcome skipped(SkipReason reason) const {
        return outcome_of(FileOutcome::Kind::Skipped, skip_text(reason, options.backup_suffix, 0));
    }

    FileOutcome restore_entry(DirectoryEntry entry, const BatchItem& item) const {
        struct stat named;
        if (::fstatat(entry.directory.fd(), entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(errno == ENOENT ? Error::FileNotFound : error_for_open(errno),
                 kSites.restore_open);
        }
        FileOutcome outcome = restore_named(std::move(entry), item, named);
        outcome.links = named.st_nlink;
        return outcome;
    }

    FileOutcome restore_named(DirectoryEntry entry, const BatchItem& item,
                              const struct stat& named) const {
        const std::string shown = item.shown_name();
        const std::string backup_name = entry.name + options.backup_suffix;
        const std::string backup_shown = shown + options.backup_suffix;
        if (S_ISDIR(named.st_mode)) {
            return outcome_of(FileOutcome::Kind::Failed,
                              "is a directory (-r restores the files below it)",
                              static_cast<int>(Error::PathFileAccessError));
        }
        if (S_ISLNK(named.st_mode)) return skipped(SkipReason::SymbolicLink);
        if (!S_ISREG(named.st_mode)) return skipped(SkipReason::NotRegular);
        if (entry.name.ends_with(options.backup_suffix)) return skipped(SkipReason::Backup);
        // The walk's listing of the directory holds no backup name.
        if (item.backup_not_listed()) {
            return outcome_of(FileOutcome::Kind::Unchanged, "has no backup");
        }
        struct stat backup;
        if (::fstatat(entry.directory.fd(), backup_name.c_str(), &backup, AT_SYMLINK_NOFOLLOW) !=
            0) {
            if (errno == ENOENT) return outcome_of(FileOutcome::Kind::Unchanged, "has no backup");
            fail(error_for_open(errno), kSites.restore_open);
        }
        // As a run killed between the backup link and the last rename leaves it: the file is
        // the original still.
        if (same_file(backup, named)) {
            return outcome_of(FileOutcome::Kind::Unchanged,
                              "its backup " + backup_shown +
                                  " is another name of the file itself, nothing to restore");
        }
        if (!S_ISREG(backup.st_mode)) {
            return left_alone("its backup " + backup_shown + " is not a regular file");
        }
        // This program's backup always has the file's owner; another's would hand the file
        // to whoever wrote it.
        if (backup.st_uid != named.st_uid) {
            return left_alone("its backup " + backup_shown + " has another owner than the file");
        }
        const FileHandle file(open_plain(entry, entry.name));
        if (file.fd() < 0) fail(error_for_open(errno), kSites.restore_open);
        struct stat opened;
        if (::fstat(file.fd(), &opened) != 0 || !same_file(opened, named)) {
            return left_alone("changed while it was looked at");
        }
        // Another run converting or restoring it holds this lock. A dry run takes none: it
        // must never make such a run fail.
        if (!options.restore_dry_run && ::flock(file.fd(), LOCK_EX | LOCK_NB) != 0 &&
            errno == EWOULDBLOCK) {
            return outcome_of(FileOutcome::Kind::Failed,
                              "another process holds a lock on it (another run of mcidwex, or a "
                              "program that locked it)",
                              static_cast<int>(Error::PermissionDenied));
        }
        FileHandle original(open_plain(entry, backup_name));
        if (original.fd() < 0) fail(error_for_open(errno), kSites.restore_open);
        struct stat original_status;
        if (::fstat(original.fd(), &original_status) != 0 || !same_file(original_status, backup)) {
            return left_alone("its backup " + backup_shown + " changed while it was looked at");
        }
        // Blocking reads again, still without touching the access time.
        ::fcntl(original.fd(), F_SETFL, ::fcntl(original.fd(), F_GETFL) & ~O_NONBLOCK);
        // Converting the backup, compared with the file as it goes: the same bytes, or no
        // backup of it.
        const ConversionComparison comparison =
            compare_conversion(original, original_status.st_size, file.fd(), opened.st_size, table,
                               ConversionOptions{.skip_in_word = options.skip_in_word,
                                                 .skip_in_escape = options.skip_in_escape});
        if (!comparison.same) {
            return left_alone("is not what its backup " + backup_shown +
                              " converts to (changed since, or another's backup)");
        }
        const ConversionTotals& totals = comparison.totals;
        // A conversion that changed nothing made no backup: this one is itself converted text
        // (a backup converted in its turn), and putting it back would undo nothing.
        if (!totals.changed()) {
            return left_alone("its backup " + backup_shown + " has no codes to convert back");
        }
        if (auto refusal = sticky_refusal(entry, named, original_status, backup_shown)) {
            return refused(std::move(*refusal));
        }
        if (auto refusal = directory_refusal(entry)) return std::move(*refusal);
        FileOutcome outcome;
        outcome.kind = FileOutcome::Kind::Changed;
        outcome.codes = totals.codes();
        if (options.restore_dry_run) return outcome;
        if (!unchanged_since(entry, entry.name, file.fd(), opened) ||
            !unchanged_since(entry, backup_name, original.fd(), original_status)) {
            return left_alone("changed while it was looked at");
        }
        if (::renameat(entry.directory.fd(), backup_name.c_str(), entry.directory.fd(),
                       entry.name.c_str()) != 0) {
            fail(error_for_open(errno), kSites.restore_rename);
        }
        return outcome;
    }

    // In a sticky directory (/tmp) only the owner of an entry or of the directory may rename
    // it or over it, and root too replaces only an entry of the file's owner or of the
    // directory's, as -i does (see FileReplacement). The backup has the file's owner, so what
    // -i did, --restore may undo. But a backup with a second name could be another user's
    // hard link to a victim's file, and putting it in place would give that user a name of
    // the file: that stays the file's owner's to restore. Found out before anything is done;
    // `backup` is the status of the backup opened (a link made later changes its time).
    static std::optional<FileOutcome> sticky_refusal(const DirectoryEntry& entry,
                                                     const struct stat& file,
                                                     const struct stat& backup,
                                                     const std::string& backup_shown) {
        struct stat directory;
        const uid_t user = ::geteuid();
        if (::fstat(entry.directory.fd(), &directory) != 0 || (directory.st_mode & S_ISVTX) == 0 ||
            user == file.st_uid) {
            return std::nullopt;
        }
        if (user != 0 && user != directory.st_uid) {
            return outcome_of(FileOutcome::Kind::Failed,
                              "in a sticky directory, only its owner may restore it",
                              static_cast<int>(Error::PathFileAccessError));
        }
        if (backup.st_nlink != 1) {
            return outcome_of(FileOutcome::Kind::Failed,
                              "its backup " + backup_shown +
                                  " has more than one name (a hard link): in a sticky "
                                  "directory only its owner may restore it",
                              static_cast<int>(Error::PathFileAccessError));
        }
        return std::nullopt;
    }
};

}  // namespace

RunOutcome run_restore(const LinuxOptions& options, const CodeTable& table, StatusLine& line) {
    FileList items(options);
    BatchReport report(line, options.verbosity, options.restore_dry_run ? "to restore" : "restored",
                       options.strict,
                       /*counts_left_alone=*/true);
    const Restorer restorer{options, table};
    return run_jobs(items, JobLimits{.jobs = jobs_asked(options.jobs)}, report,
                    [&](const BatchItem& item) { return restorer.restore(item); });
}

}  // namespace mcidwex
