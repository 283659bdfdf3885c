#include "base/file_replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "base/access_list.h"
#include "base/directory_flags.h"
#include "base/error_sites.h"
#include "base/explained_failure.h"
#include "base/fatal_error.h"
#include "base/file_errors.h"
#include "base/file_times.h"
#include "base/leftover_files.h"
#include "base/rename_no_replace.h"
#include "base/run_signals.h"
#include "base/same_file.h"
#include "base/user_name.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::FileReplacement& kSites = kErrorSites.file_replacement;

constexpr int kTries = 100;
// Where an unnamed file is given its name from.
constexpr const char* kProcessDescriptors = "/proc/self/fd";

// Hard links are missing on some file systems (FAT), refused for other users' files under
// protected_hardlinks, or at their limit: then the original is moved instead.
bool hard_link_unavailable(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

// Renames `from` to `to`; with Refuse never over an existing entry.
bool move_aside(int dir, const std::string& from, const std::string& to, bool replace_backup) {
    if (replace_backup) return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
    return rename_no_replace(dir, from, to);
}

// The new file cannot be made: a refusal in the system's own words (the directory is not
// writable for this user, or read-only).
[[noreturn]] void fail_creating(int err) {
    if (err == EACCES || err == EPERM || err == EROFS || err == EMFILE || err == ENFILE) {
        fail_explained(error_for_open(err), kSites.create, std::strerror(err));
    }
    fail(error_for_open(err), kSites.create);
}

// The name no longer leads to the file opened (gone, or another file): changed meanwhile.
[[noreturn]] void fail_swapped() {
    fail_explained(Error::PermissionDenied, kSites.swapped,
                   "changed or replaced during the run, left as it was");
}

// A look at the name that failed: a name gone is a file replaced, any other error its own.
[[noreturn]] void fail_look(int err) {
    if (err == ENOENT) fail_swapped();
    fail(error_for_open(err), kSites.swapped);
}

bool locking_unavailable(int err) {
    return err == ENOLCK || err == EBADF || err == EOPNOTSUPP || err == ENOSYS;
}

bool unnamed_files_unavailable(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT;
}

// Whether a user who is not root can name a file from its descriptor, through /proc (linkat's
// AT_EMPTY_PATH needs a capability before Linux 6.10); root names it from its descriptor
// itself. Looked at once a run: a batch makes many replacements.
bool can_name_unnamed() {
    static const bool can = ::access(kProcessDescriptors, X_OK) == 0;
    return can;
}

// Whether the new file is made without a name until commit() (see create_replacement()).
bool can_make_unnamed() {
    return running_user() == 0 || can_name_unnamed();
}

// Runs a step's undo when the step that follows it fails, unless dismissed.
class Undo {
  public:
    explicit Undo(std::function<void()> undo) : undo_(std::move(undo)) {}
    ~Undo() {
        if (undo_) undo_();
    }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    void dismiss() { undo_ = nullptr; }

  private:
    std::function<void()> undo_;
};

}  // namespace

FileReplacement::FileReplacement(DirectoryEntry file, const std::string& backup_name,
                                 ReplacementRules rules)
    : directory_(std::move(file.directory)),
      name_(std::move(file.name)),
      backup_name_(backup_name),
      rules_(rules) {
    open_original();
    check_original();
    check_backup_first();
    create_replacement();
}

FileReplacement::FileReplacement(DirectoryEntry file, FileHandle opened,
                                 const struct stat& opened_status, const std::string& backup_name,
                                 ReplacementRules rules)
    : directory_(std::move(file.directory)),
      original_(std::move(opened)),
      original_status_(opened_status),
      name_(std::move(file.name)),
      backup_name_(backup_name),
      rules_(rules) {
    if (!S_ISREG(original_status_.st_mode)) fail(Error::PathFileAccessError, kSites.not_regular);
    original_at_start_ = false;
    check_original();
    check_backup_first();
    create_replacement();
}

// Every check that changes nothing, in the order a replacement meets them.
FileReplacement::FileReplacement(DirectoryEntry file, const struct stat& opened_status,
                                 const std::string& backup_name, ReplacementRules rules,
                                 const DirectoryLook& directory, Foreseeing)
    : directory_(std::move(file.directory)),
      original_status_(opened_status),
      name_(std::move(file.name)),
      backup_name_(backup_name),
      rules_(rules) {
    judge_directory(directory);
    if (rules_.replace_backup || !can_make_unnamed()) {
        check_backup();
        foresee_creation(directory);
    } else {
        refuse_own_name_as_backup();
        foresee_creation(directory);
        check_backup();
    }
}

FileReplacement::Findings FileReplacement::foresee(DirectoryEntry file,
                                                   const struct stat& opened_status,
                                                   const std::string& backup_name,
                                                   ReplacementRules rules,
                                                   const DirectoryLook* directory) {
    const DirectoryLook look =
        directory != nullptr ? *directory : look_at_directory(file.directory.fd());
    return FileReplacement(std::move(file), opened_status, backup_name, rules, look, Foreseeing{})
        .findings();
}

FileReplacement::Findings FileReplacement::findings() const {
    Findings found;
    found.clears_another_name = backup_is_another_name_;
    if (found.clears_another_name) found.left_new_files = leftover_files(directory_.fd());
    found.owner_and_group_kept = owner_and_group_kept();
    return found;
}

bool FileReplacement::refuses_existing_backup(const FatalError& error) {
    const auto at = [&](Site site) {
        return error.site().segment == site.segment && error.site().offset == site.offset;
    };
    return error.error() == Error::FileAlreadyExists &&
           (at(kSites.backup_exists) || at(kSites.backup_is_file));
}

bool FileReplacement::backup_leads_to_the_file(const FatalError& error) {
    return error.error() == Error::FileAlreadyExists &&
           error.site().segment == kSites.backup_is_file.segment &&
           error.site().offset == kSites.backup_is_file.offset;
}

FileHandle& FileReplacement::original() {
    if (!original_at_start_) {
        if (::lseek(original_.fd(), 0, SEEK_SET) != 0) fail(error_for_read(errno), kSites.open);
        original_at_start_ = true;
    }
    return original_;
}

FileReplacement::~FileReplacement() {
    abandon();
}

void FileReplacement::open_original() {
    // Looked at before it is opened: opening a device or a FIFO can itself do something.
    struct stat named;
    if (::fstatat(directory_.fd(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        fail(errno == ENOENT ? Error::FileNotFound : error_for_open(errno), kSites.missing);
    }
    if (!S_ISREG(named.st_mode)) fail(Error::PathFileAccessError, kSites.not_regular);
    const int fd = ::openat(directory_.fd(), name_.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(errno == ENOENT ? Error::FileNotFound : error_for_open(errno), kSites.open);
    original_ = FileHandle(fd);
    if (::fstat(fd, &original_status_) != 0) fail_look(errno);
    if (!S_ISREG(original_status_.st_mode) || !same_file(named, original_status_)) fail_swapped();
}

// Opened with O_NONBLOCK so that a FIFO put there meanwhile is not waited for; the reads of a
// regular file do not heed it.
void FileReplacement::check_original() {
    const int fd = original_.fd();
    // Another run holding the file, or one that has replaced it since we opened it.
    // Where the file system has no such locks (some NFS set-ups) the run goes on without.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && !locking_unavailable(errno)) {
        if (errno == EWOULDBLOCK) {
            fail_explained(Error::PermissionDenied, kSites.locked,
                           "another process holds a lock on it (another run of mcidwex, or a "
                           "program that locked it)");
        }
        fail(error_for_open(errno), kSites.locked);
    }
    // Whether the name still leads to it (one that another run has replaced meanwhile, say)
    // is looked at right before the commit changes anything (refuse_if_changed()).
    check_directory();
}

// Found out now, a link of the original made for the backup could not always be undone.
void FileReplacement::check_directory() {
    judge_directory(look_at_directory_status(directory_.fd()));
}

void FileReplacement::judge_directory(const DirectoryLook& look) {
    if (look.status_error != 0) fail(error_for_open(look.status_error), kSites.sticky);
    sticky_ = StickyRule(look.status.stx_mode, look.status.stx_uid, original_status_.st_uid);
    // In a sticky directory (/tmp) only the file's or the directory's owner may rename over
    // the file.
    if (!sticky_.may_replace_file(running_user())) fail(Error::PathFileAccessError, kSites.sticky);
    // An append-only directory takes the backup link but no rename over the file; an
    // immutable one takes nothing.
    if (look.append_only_or_immutable) fail_append_only_or_immutable(kSites.directory_flags);
}

bool FileReplacement::removable(const struct stat& entry) const {
    return sticky_.removable(running_user(), entry.st_uid);
}

void FileReplacement::refuse_entry(const std::string& name, const struct stat& entry) const {
    fail_explained(Error::PathFileAccessError, kSites.sticky_entry,
                   "not replacing " + name + " of " + user_name(entry.st_uid) +
                       " in a sticky directory, left as it was");
}

void FileReplacement::check_removable(const std::string& name) const {
    if (!sticky_.sticky()) return;
    struct stat entry;
    if (::fstatat(directory_.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!removable(entry)) refuse_entry(name, entry);
}

// In a sticky directory the entry that `to` names may have come since check_removable()
// looked (another user creating it during the conversion): it is taken out of the way by
// exchanging the two names in one step and looked at where it can no longer change hands
// (under `from`, where only its owner, the directory's owner or root may touch it); another
// user's entry, or a directory, is exchanged back and the file fails, everything as it was.
// Elsewhere a rename.
void FileReplacement::move_over(const std::string& from, const std::string& to, Site site) {
    const int dir = directory_.fd();
    if (!sticky_.sticky()) {
        if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) fail(error_for_open(errno), site);
        return;
    }
    const auto without_exchange = [&] {
        // A file system without these renames: looked at once more right before the rename,
        // which leaves the shortest window there is without them.
        check_removable(to);
        if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) fail(error_for_open(errno), site);
    };
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EINVAL || errno == ENOSYS) return without_exchange();
    if (errno != EEXIST) fail(error_for_open(errno), site);
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == EINVAL || errno == ENOSYS) return without_exchange();
        fail(error_for_open(errno), site);
    }
    const auto exchange_back = [&] {
        ::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_EXCHANGE);
    };
    struct stat replaced;
    if (::fstatat(dir, from.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        exchange_back();
        fail(error_for_open(err), site);
    }
    if (!removable(replaced)) {
        exchange_back();
        refuse_entry(to, replaced);
    }
    if (S_ISDIR(replaced.st_mode)) {
        exchange_back();
        fail(Error::PathFileAccessError, kSites.backup_not_file);
    }
    ::unlinkat(dir, from.c_str(), 0);
}

void FileReplacement::refuse_own_name_as_backup() const {
    if (backup_name_ == name_) fail(Error::FileAlreadyExists, kSites.backup_is_file);
}

// With Refuse the backup name is not looked at before the link: the link's own EEXIST tells
// that it is taken (rarely), and only then is it looked at (take_backup_name()). Where the new
// file could not be unnamed, its creation changes the directory: then it is looked at first.
void FileReplacement::check_backup_first() {
    if (rules_.replace_backup || !can_make_unnamed()) {
        check_backup();
    } else {
        refuse_own_name_as_backup();
    }
}

void FileReplacement::check_backup() {
    refuse_own_name_as_backup();
    backup_looked_at_ = true;
    if (rules_.backup_not_listed) return;
    struct stat backup;
    if (::fstatat(directory_.fd(), backup_name_.c_str(), &backup, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        fail(error_for_open(errno), kSites.backup_not_file);
    }
    judge_backup(backup);
}

void FileReplacement::judge_backup(const struct stat& backup) {
    // Another name of the very file (the owner's, so removable also in a sticky directory).
    if (rules_.clear_another_name && same_file(backup, original_status_)) {
        backup_is_another_name_ = true;
        return;
    }
    // Also through a symbolic link: replacing it would keep the original nowhere else.
    struct stat followed;
    if (same_file(backup, original_status_) ||
        (::fstatat(directory_.fd(), backup_name_.c_str(), &followed, 0) == 0 &&
         same_file(followed, original_status_))) {
        fail(Error::FileAlreadyExists, kSites.backup_is_file);
    }
    if (!rules_.replace_backup) fail(Error::FileAlreadyExists, kSites.backup_exists);
    if (S_ISDIR(backup.st_mode)) fail(Error::PathFileAccessError, kSites.backup_not_file);
    check_removable(backup_name_);
}

// The backup name that the link found taken (Refuse), judged as check_backup() judges it: a
// refusal, or another name of the file, which is removed (true: the link is made again).
bool FileReplacement::take_backup_name() {
    struct stat backup;
    if (::fstatat(directory_.fd(), backup_name_.c_str(), &backup, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone again since the link met it.
        if (errno == ENOENT) return false;
        fail(error_for_open(errno), kSites.backup_not_file);
    }
    judge_backup(backup);
    remove_if(backup_name_, true);
    return true;
}

void FileReplacement::create_replacement() {
    // Unnamed until commit(), so that not even SIGKILL can leave it behind.
    int fd = -1;
    if (can_make_unnamed()) {
        // With the original's permission bits already (no set-id bit, which writing would
        // clear): no other process can open a file without a name, and where the umask or a
        // default access list of the directory gives other bits, commit() sets them.
        fd = ::openat(directory_.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                      original_status_.st_mode & 0777);
        if (fd < 0 && !unnamed_files_unavailable(errno)) fail_creating(errno);
        // A file system without them: the named file changes the directory.
        if (fd < 0 && !backup_looked_at_) check_backup();
    }
    // Else named as partial until it is complete: a file left by SIGKILL says what it is.
    if (fd < 0) {
        const int err = names_.take(
            ".part",
            [&](const std::string& name) {
                fd = ::openat(directory_.fd(), name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                              S_IRUSR | S_IWUSR);
                return fd >= 0;
            },
            replacement_name_);
        if (err == EEXIST) fail(Error::FileAlreadyExists, kSites.create);
        if (err != 0) fail_creating(err);
        replacement_partial_ = true;
    }
    replacement_ = FileHandle(fd);
    give_owner_and_group();
}

// Owner and group before the mode, so no moment gives another owner's bits to us. Looked at
// first: a new file made by the original's owner, with the group it has, needs no change.
void FileReplacement::give_owner_and_group() {
    const int fd = replacement_.fd();
    struct stat made;
    if (::fstat(fd, &made) != 0) fail(error_for_open(errno), kSites.owner);
    // Made without a set-id bit, so a change of owner leaves the mode as it is.
    made_mode_ = made.st_mode & 07777;
    const bool kept =
        made.st_uid == original_status_.st_uid && made.st_gid == original_status_.st_gid;
    if (kept || ::fchown(fd, original_status_.st_uid, original_status_.st_gid) == 0) {
        owner_kept_ = group_kept_ = true;
        return;
    }
    // Root can give any owner: a failure here is the file system's.
    if (running_user() == 0) fail(error_for_open(errno), kSites.owner);
    ::fchown(fd, static_cast<uid_t>(-1), original_status_.st_gid);
    if (::fstat(fd, &made) != 0) fail(error_for_open(errno), kSites.owner);
    made_mode_ = made.st_mode & 07777;
    owner_kept_ = made.st_uid == original_status_.st_uid;
    group_kept_ = made.st_gid == original_status_.st_gid;
    refuse_unless_owner_kept();
}

void FileReplacement::refuse_unless_owner_kept() const {
    if (owner_and_group_kept() || rules_.allow_chown) return;
    fail_explained(Error::PathFileAccessError, kSites.owner,
                   std::string("its ") + (owner_kept_ ? "group" : "owner") +
                       " cannot be kept by this user, left as it was");
}

// What create_replacement() and give_owner_and_group() would meet, asked instead of tried.
void FileReplacement::foresee_creation(const DirectoryLook& look) {
    if (look.entry_error != 0) fail_creating(look.entry_error);
    const OwnershipForeseen ownership = foresee_ownership(original_status_, look.status);
    owner_kept_ = ownership.owner_kept;
    group_kept_ = ownership.group_kept;
    refuse_unless_owner_kept();
}

void FileReplacement::give_replacement_a_name() {
    const int dir = directory_.fd();
    std::string name;
    int err = 0;
    if (replacement_partial_) {
        // Complete now.
        err = names_.take(
            ".tmp",
            [&](const std::string& fresh) {
                return ::renameat2(dir, replacement_name_.c_str(), dir, fresh.c_str(),
                                   RENAME_NOREPLACE) == 0;
            },
            name);
    } else if (replacement_name_.empty()) {
        const bool by_descriptor = running_user() == 0;
        const std::string unnamed = by_descriptor ? ""
                                                  : std::string(kProcessDescriptors) + "/" +
                                                        std::to_string(replacement_.fd());
        err = names_.take(
            ".tmp",
            [&](const std::string& fresh) {
                return (by_descriptor
                            ? ::linkat(replacement_.fd(), "", dir, fresh.c_str(), AT_EMPTY_PATH)
                            : ::linkat(AT_FDCWD, unnamed.c_str(), dir, fresh.c_str(),
                                       AT_SYMLINK_FOLLOW)) == 0;
            },
            name);
    } else {
        return;
    }
    if (err == EEXIST) fail(Error::FileAlreadyExists, kSites.create);
    if (err != 0) fail(error_for_open(err), kSites.create);
    replacement_name_ = std::move(name);  // no allocation once the name is taken
    replacement_partial_ = false;
}

// The access list, where the original has one: without it the board's own user could lose
// access that only the list gave.
bool FileReplacement::carry_over_access() {
    return copy_access_list(original_.fd(), replacement_.fd(), kSites.access_list, kSites.mode);
}

void FileReplacement::carry_over_times() {
    if (rules_.keep_date) copy_times(replacement_.fd(), original_status_, kSites.times);
}

mode_t FileReplacement::replacement_mode() const {
    mode_t mode = original_status_.st_mode & 07777;
    // A set-id bit is only ever carried by the owner and group it was given for.
    if (!owner_kept_) mode &= ~static_cast<mode_t>(S_ISUID);
    if (!group_kept_) mode &= ~static_cast<mode_t>(S_ISGID);
    return mode;
}

void FileReplacement::commit() {
    // Writing clears set-id bits, so the mode comes after the content. A list given sets the
    // mode from itself; taking one away leaves the mode as it was made.
    const bool list_given = carry_over_access();
    if ((list_given || made_mode_ != replacement_mode()) &&
        ::fchmod(replacement_.fd(), replacement_mode()) != 0) {
        fail(error_for_open(errno), kSites.mode);
    }
    carry_over_times();
    // A signal that ends the run, come once the conversion was written, still leaves the
    // file as it was: no name has changed yet.
    checkpoint();
    // A backup name not looked at yet is met by the backup link, which must come first: a
    // refusal there leaves the directory as it was.
    if (backup_looked_at_) finish_replacement();
    keep_original_as_backup();
    committed_ = true;
}

void FileReplacement::finish_replacement() {
    if (replacement_.fd() < 0) return;
    give_replacement_a_name();
    replacement_.close(kSites.close);
}

// Right before the backup link, which itself changes the change time: the name must still
// lead to the file opened (a file that another program, or another run, put there meanwhile
// stays), and a write made since the file was opened (within the same clock tick it cannot be
// seen) would otherwise commit a conversion of a state the file never had.
void FileReplacement::refuse_if_changed() const {
    const auto changed = [&](const struct stat& now) {
        return changed_since(now, original_status_);
    };
    const auto fail_changed = [] {
        fail_explained(Error::PathFileAccessError, kSites.changed,
                       "the file changed during the conversion, left as it was");
    };
    struct stat now;
    const int look_error =
        ::fstatat(directory_.fd(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (look_error == 0 && same_file(now, original_status_)) {
        if (changed(now)) fail_changed();
        return;
    }
    // The name leads elsewhere: a file replaced by another (no name of it left) is told as
    // replaced, one moved or written to meanwhile as changed.
    struct stat opened;
    if (::fstat(original_.fd(), &opened) == 0 && opened.st_nlink > 0 && changed(opened)) {
        fail_changed();
    }
    if (look_error != 0) fail_look(look_error);
    fail_swapped();
}

void FileReplacement::keep_original_as_backup() {
    refuse_if_changed();
    // Only now: removing a name of the file changes its status time.
    if (backup_is_another_name_) remove_if(backup_name_, true);
    if (!backup_by_link()) backup_by_rename();
}

// Links the file opened under `to`, by its descriptor where this user may (root itself, any
// other user through /proc), so that the link is of that very file; else by its name. 0 or
// the link's errno; `by_name` tells which.
int FileReplacement::link_original(const std::string& to, bool& by_name) const {
    const int dir = directory_.fd();
    by_name = false;
    if (running_user() == 0) {
        return ::linkat(original_.fd(), "", dir, to.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    }
    if (can_name_unnamed()) {
        const std::string opened =
            std::string(kProcessDescriptors) + "/" + std::to_string(original_.fd());
        return ::linkat(AT_FDCWD, opened.c_str(), dir, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                           : errno;
    }
    by_name = true;
    return ::linkat(dir, name_.c_str(), dir, to.c_str(), 0) == 0 ? 0 : errno;
}

// The original linked to the backup name, so that the name never misses; false where hard
// links are unavailable.
bool FileReplacement::backup_by_link() {
    const int dir = directory_.fd();
    // With replace_backup a link under a fresh name first, so that an older backup is replaced in
    // one step, and only by the file we opened.
    std::string link_name;
    int link_error = 0;
    bool by_name = false;
    bool taken_again = false;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        link_name = rules_.replace_backup ? names_.draw() : backup_name_;
        link_error = link_original(link_name, by_name);
        if (link_error != EEXIST) break;
        if (!rules_.replace_backup && (taken_again || !take_backup_name())) break;
        taken_again = !rules_.replace_backup;
    }
    // Taken since it was looked at.
    if (link_error == EEXIST) fail(Error::FileAlreadyExists, kSites.backup_taken);
    if (link_error != 0 && hard_link_unavailable(link_error)) return false;
    if (link_error != 0) fail(error_for_open(link_error), kSites.link);
    // Until the new file has the name, the link just made is taken back. Once it has
    // replaced an older backup (replace_backup), the backup holds the original and stays. A link
    // made by name is of whatever the name held: it must be the file opened.
    struct stat linked;
    const int look_error =
        !by_name || ::fstatat(dir, link_name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                         : errno;
    if (look_error != 0 || (by_name && !same_file(linked, original_status_))) {
        ::unlinkat(dir, link_name.c_str(), 0);
        if (look_error != 0) fail_look(look_error);
        fail_swapped();
    }
    Undo undo([&] { remove_if(link_name, true); });
    if (rules_.replace_backup) {
        move_over(link_name, backup_name_, kSites.backup_rename);
        undo.dismiss();
    }
    finish_replacement();
    if (::renameat(dir, replacement_name_.c_str(), dir, name_.c_str()) != 0) {
        fail(error_for_open(errno), kSites.rename);
    }
    undo.dismiss();
    return true;
}

// The original moved to the backup name: the name is empty for a moment, but it never holds
// a part.
void FileReplacement::backup_by_rename() {
    const int dir = directory_.fd();
    if (rules_.replace_backup && sticky_.sticky()) {
        move_aside_in_sticky_directory();
    } else if (!move_aside(dir, name_, backup_name_, rules_.replace_backup)) {
        // A backup name not looked at yet, met here.
        if (errno == EEXIST && !backup_looked_at_) {
            if (!take_backup_name()) fail(Error::FileAlreadyExists, kSites.backup_taken);
            if (move_aside(dir, name_, backup_name_, rules_.replace_backup))
                return finish_moved_aside();
        }
        fail(errno == EEXIST ? Error::FileAlreadyExists : error_for_open(errno),
             kSites.backup_rename);
    }
    finish_moved_aside();
}

void FileReplacement::finish_moved_aside() {
    const int dir = directory_.fd();
    Undo undo(
        [&] { ::renameat2(dir, backup_name_.c_str(), dir, name_.c_str(), RENAME_NOREPLACE); });
    finish_replacement();
    if (::renameat(dir, replacement_name_.c_str(), dir, name_.c_str()) != 0) {
        fail(error_for_open(errno), kSites.rename);
    }
    undo.dismiss();
}

// Through a fresh name, so that an older backup is replaced as move_over() replaces one, and
// the name is only missing for a moment.
void FileReplacement::move_aside_in_sticky_directory() {
    const int dir = directory_.fd();
    std::string aside;
    const int err = names_.take(
        ".tmp",
        [&](const std::string& name) {
            return ::renameat2(dir, name_.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0;
        },
        aside);
    if (err == EEXIST) fail(Error::FileAlreadyExists, kSites.backup_rename);
    if (err != 0) fail(error_for_open(err), kSites.backup_rename);
    Undo undo([&] { ::renameat2(dir, aside.c_str(), dir, name_.c_str(), RENAME_NOREPLACE); });
    move_over(aside, backup_name_, kSites.backup_rename);
    undo.dismiss();
}

void FileReplacement::abandon() noexcept {
    if (committed_) return;
    replacement_ = FileHandle();
    if (!replacement_name_.empty()) ::unlinkat(directory_.fd(), replacement_name_.c_str(), 0);
    replacement_name_.clear();
}

// Looked at right before it goes: in a sticky directory an entry of another user that came
// since check_removable() stays. unlinkat() takes no condition on the owner, so the entry
// could still change between the look and the removal; but there only the owner of the entry
// seen (the file's or the directory's), or root, may replace or remove it, so another user
// cannot put one of theirs there in between.
void FileReplacement::remove_if(const std::string& name, bool original) noexcept {
    struct stat entry;
    if (::fstatat(directory_.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(entry, original_status_) == original && removable(entry)) {
        ::unlinkat(directory_.fd(), name.c_str(), 0);
    }
}

void FileReplacement::remove_unless_original(const std::string& name) noexcept {
    remove_if(name, false);
}

}  // namespace mcidwex
