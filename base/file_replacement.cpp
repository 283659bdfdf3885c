#include "base/file_replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/fatal_error.h"
#include "base/file_errors.h"
#include "base/same_file.h"

namespace mcidwex {
namespace {

constexpr std::uint16_t kSegment = 0x0205;
constexpr Site kSiteMissing{kSegment, 0x0020};
constexpr Site kSiteNotRegular{kSegment, 0x0030};
constexpr Site kSiteOpen{kSegment, 0x0040};
constexpr Site kSiteSwapped{kSegment, 0x0050};
constexpr Site kSiteLocked{kSegment, 0x0060};
constexpr Site kSiteBackupIsFile{kSegment, 0x0070};
constexpr Site kSiteBackupExists{kSegment, 0x0080};
constexpr Site kSiteBackupNotFile{kSegment, 0x0090};
constexpr Site kSiteCreate{kSegment, 0x00A0};
constexpr Site kSiteMode{kSegment, 0x00B0};
constexpr Site kSiteClose{kSegment, 0x00C0};
constexpr Site kSiteLink{kSegment, 0x00D0};
constexpr Site kSiteBackupRename{kSegment, 0x00E0};
constexpr Site kSiteRename{kSegment, 0x00F0};
constexpr Site kSiteSticky{kSegment, 0x0100};

constexpr int kTries = 100;
// Where an unnamed file is given its name from.
constexpr const char* kProcessDescriptors = "/proc/self/fd";
constexpr const char* kAccessList = "system.posix_acl_access";

// A name in the directory that nobody can have prepared: eight random hex digits.
std::string fresh_name() {
    unsigned char random[4] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        const unsigned mixed = static_cast<unsigned>(::getpid()) * 2654435761u ^
                               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&random));
        for (int i = 0; i < 4; ++i) random[i] = static_cast<unsigned char>(mixed >> (8 * i));
    }
    char name[32];
    std::snprintf(name, sizeof name, ".mcidwex-%02x%02x%02x%02x.tmp", random[0], random[1],
                  random[2], random[3]);
    return name;
}

// Hard links are missing on some file systems (FAT), refused for other users' files under
// protected_hardlinks, or at their limit: then the original is moved instead.
bool hard_link_unavailable(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

// Renames `from` to `to`; with Refuse never over an existing entry, also where the file
// system lacks the no-replace rename.
bool move_aside(int dir, const std::string& from, const std::string& to, OlderBackup older) {
    if (older == OlderBackup::Replace) return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat existing;
    if (::fstatat(dir, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

bool locking_unavailable(int err) {
    return err == ENOLCK || err == EBADF || err == EOPNOTSUPP || err == ENOSYS;
}

bool unnamed_files_unavailable(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT;
}

}  // namespace

FileReplacement::FileReplacement(DirectoryEntry file, const std::string& backup_name,
                                 OlderBackup older)
    : directory_(std::move(file.directory)),
      name_(std::move(file.name)),
      backup_name_(backup_name),
      older_(older) {
    open_original();
    check_backup();
    create_replacement();
}

FileReplacement::~FileReplacement() {
    abandon();
}

void FileReplacement::open_original() {
    // Looked at before it is opened: opening a device or a FIFO can itself do something.
    struct stat named;
    if (::fstatat(directory_.fd(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        fail(errno == ENOENT ? Error::FileNotFound : error_for_open(errno), kSiteMissing);
    }
    if (!S_ISREG(named.st_mode)) fail(Error::PathFileAccessError, kSiteNotRegular);
    const int fd = ::openat(directory_.fd(), name_.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(errno == ENOENT ? Error::FileNotFound : error_for_open(errno), kSiteOpen);
    original_ = FileHandle(fd);
    if (::fstat(fd, &original_status_) != 0 || !S_ISREG(original_status_.st_mode) ||
        !same_file(named, original_status_)) {
        fail(Error::PermissionDenied, kSiteSwapped);
    }
    ::fcntl(fd, F_SETFL, 0);
    // Another run holding the file, or one that has replaced it since we opened it.
    // Where the file system has no such locks (some NFS set-ups) the run goes on without.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && !locking_unavailable(errno)) {
        fail(errno == EWOULDBLOCK ? Error::PermissionDenied : error_for_open(errno), kSiteLocked);
    }
    struct stat now;
    if (::fstatat(directory_.fd(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(now, original_status_)) {
        fail(Error::PermissionDenied, kSiteSwapped);
    }
    // In a sticky directory (/tmp) only the file's or the directory's owner may rename over
    // the file: found out now, a link of the original made for the backup could not be undone.
    struct stat directory;
    const uid_t user = ::geteuid();
    if (::fstat(directory_.fd(), &directory) == 0 && (directory.st_mode & S_ISVTX) != 0 &&
        user != 0 && user != original_status_.st_uid && user != directory.st_uid) {
        fail(Error::PathFileAccessError, kSiteSticky);
    }
}

void FileReplacement::check_backup() const {
    if (backup_name_ == name_) fail(Error::FileAlreadyExists, kSiteBackupIsFile);
    struct stat backup;
    if (::fstatat(directory_.fd(), backup_name_.c_str(), &backup, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        fail(error_for_open(errno), kSiteBackupNotFile);
    }
    // Also through a symbolic link: replacing it would keep the original nowhere else.
    struct stat followed;
    if (same_file(backup, original_status_) ||
        (::fstatat(directory_.fd(), backup_name_.c_str(), &followed, 0) == 0 &&
         same_file(followed, original_status_))) {
        fail(Error::FileAlreadyExists, kSiteBackupIsFile);
    }
    if (older_ == OlderBackup::Refuse) fail(Error::FileAlreadyExists, kSiteBackupExists);
    if (S_ISDIR(backup.st_mode)) fail(Error::PathFileAccessError, kSiteBackupNotFile);
}

void FileReplacement::create_replacement() {
    // Unnamed until commit(), so that not even SIGKILL can leave it behind.
    int fd = -1;
    // Looked at once a run: a batch makes many replacements.
    static const bool can_name_unnamed = ::access(kProcessDescriptors, X_OK) == 0;
    if (can_name_unnamed) {
        fd = ::openat(directory_.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0 && !unnamed_files_unavailable(errno)) fail(error_for_open(errno), kSiteCreate);
    }
    for (int attempt = 0; fd < 0 && attempt < kTries; ++attempt) {
        const std::string name = fresh_name();
        fd = ::openat(directory_.fd(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
        if (fd >= 0) replacement_name_ = name;
        if (fd < 0 && errno != EEXIST) fail(error_for_open(errno), kSiteCreate);
    }
    if (fd < 0) fail(Error::FileAlreadyExists, kSiteCreate);
    replacement_ = FileHandle(fd);
    // Owner and group before the mode, so no moment gives another owner's bits to us.
    if (::fchown(fd, original_status_.st_uid, original_status_.st_gid) != 0) {
        ::fchown(fd, static_cast<uid_t>(-1), original_status_.st_gid);
    }
    struct stat made;
    if (::fstat(fd, &made) == 0) {
        owner_kept_ = made.st_uid == original_status_.st_uid;
        group_kept_ = made.st_gid == original_status_.st_gid;
    }
}

void FileReplacement::give_replacement_a_name() {
    if (!replacement_name_.empty()) return;
    const std::string unnamed =
        std::string(kProcessDescriptors) + "/" + std::to_string(replacement_.fd());
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const std::string name = fresh_name();
        if (::linkat(AT_FDCWD, unnamed.c_str(), directory_.fd(), name.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            replacement_name_ = name;
            return;
        }
        if (errno != EEXIST) fail(error_for_open(errno), kSiteCreate);
    }
    fail(Error::FileAlreadyExists, kSiteCreate);
}

// The access list, where the original has one: without it the board's own user could lose
// access that only the list gave. Where it has none, none that the new file took from the
// directory's default list stays either: it could give others access the original never gave.
void FileReplacement::carry_over_access() {
    const ssize_t size = ::fgetxattr(original_.fd(), kAccessList, nullptr, 0);
    if (size < 0 && errno == ENODATA) {
        if (::fremovexattr(replacement_.fd(), kAccessList) != 0 && errno != ENODATA &&
            errno != ENOTSUP) {
            fail(error_for_open(errno), kSiteMode);
        }
        return;
    }
    if (size <= 0) return;
    std::string list(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(original_.fd(), kAccessList, list.data(), list.size());
    if (got <= 0) return;
    if (::fsetxattr(replacement_.fd(), kAccessList, list.data(), static_cast<std::size_t>(got),
                    0) != 0 &&
        errno != ENOTSUP) {
        fail(error_for_open(errno), kSiteMode);
    }
}

mode_t FileReplacement::replacement_mode() const {
    mode_t mode = original_status_.st_mode & 07777;
    // A set-id bit is only ever carried by the owner and group it was given for.
    if (!owner_kept_) mode &= ~static_cast<mode_t>(S_ISUID);
    if (!group_kept_) mode &= ~static_cast<mode_t>(S_ISGID);
    return mode;
}

void FileReplacement::commit() {
    // Writing clears set-id bits, so the mode comes after the content.
    carry_over_access();
    if (::fchmod(replacement_.fd(), replacement_mode()) != 0) {
        fail(error_for_open(errno), kSiteMode);
    }
    give_replacement_a_name();
    replacement_.close(kSiteClose);
    keep_original_as_backup();
    committed_ = true;
}

void FileReplacement::keep_original_as_backup() {
    const int dir = directory_.fd();
    // A link under a fresh name first, so that an older backup is replaced in one step, and
    // only by the file we opened.
    std::string link_name;
    int link_error = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        link_name = older_ == OlderBackup::Replace ? fresh_name() : backup_name_;
        if (::linkat(dir, name_.c_str(), dir, link_name.c_str(), 0) == 0) break;
        link_error = errno;
        if (link_error != EEXIST || older_ == OlderBackup::Refuse) break;
    }
    if (link_error == 0) {
        struct stat linked;
        if (::fstatat(dir, link_name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(linked, original_status_)) {
            ::unlinkat(dir, link_name.c_str(), 0);
            fail(Error::PermissionDenied, kSiteSwapped);
        }
        if (older_ == OlderBackup::Replace &&
            ::renameat(dir, link_name.c_str(), dir, backup_name_.c_str()) != 0) {
            const int err = errno;
            ::unlinkat(dir, link_name.c_str(), 0);
            fail(error_for_open(err), kSiteBackupRename);
        }
        if (::renameat(dir, replacement_name_.c_str(), dir, name_.c_str()) != 0) {
            const int err = errno;
            // A backup just made of a file that stays unconverted would refuse the next run.
            if (older_ == OlderBackup::Refuse) remove_if_original(backup_name_);
            fail(error_for_open(err), kSiteRename);
        }
        return;
    }
    if (link_error == EEXIST) fail(Error::FileAlreadyExists, kSiteBackupExists);
    if (!hard_link_unavailable(link_error)) fail(error_for_open(link_error), kSiteLink);
    // Without a link the name is empty for a moment, but it never holds a part.
    if (!move_aside(dir, name_, backup_name_, older_)) {
        fail(errno == EEXIST ? Error::FileAlreadyExists : error_for_open(errno), kSiteBackupRename);
    }
    if (::renameat(dir, replacement_name_.c_str(), dir, name_.c_str()) != 0) {
        const int err = errno;
        ::renameat2(dir, backup_name_.c_str(), dir, name_.c_str(), RENAME_NOREPLACE);
        fail(error_for_open(err), kSiteRename);
    }
}

void FileReplacement::abandon() noexcept {
    if (committed_) return;
    replacement_ = FileHandle();
    if (!replacement_name_.empty()) ::unlinkat(directory_.fd(), replacement_name_.c_str(), 0);
    replacement_name_.clear();
}

void FileReplacement::remove_if_original(const std::string& name) noexcept {
    struct stat entry;
    if (::fstatat(directory_.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(entry, original_status_)) {
        ::unlinkat(directory_.fd(), name.c_str(), 0);
    }
}

void FileReplacement::remove_unless_original(const std::string& name) noexcept {
    struct stat entry;
    if (::fstatat(directory_.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        !same_file(entry, original_status_)) {
        ::unlinkat(directory_.fd(), name.c_str(), 0);
    }
}

}  // namespace mcidwex
