#include "linux_cli/file_list.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/directory_entry.h"
#include "base/error_sites.h"
#include "base/explained_failure.h"
#include "base/fatal_error.h"
#include "base/file_errors.h"
#include "base/path_resolution.h"
#include "linux_cli/backup_names.h"
#include "linux_cli/descriptor_budget.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;

void fill_failure(BatchItem& item, const std::string& name, const FatalError& error) {
    item.kind = BatchItem::Kind::Failed;
    item.name = name;
    item.error = error.error();
    item.explanation = failure_text(error);
}

std::string last_part(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

FileList::FileList(const LinuxOptions& options)
    : options_(options),
      filter_{options.extensions, options.globs},
      rules_{.filter = filter_,
             .backup_suffix = options.backup_suffix,
             .with_backups = options.with_backups,
             .cross_file_systems = options.cross_file_systems} {
    // A walk keeps directories open while their files are worked on.
    raise_descriptor_limit();
}

FileList::~FileList() = default;

bool FileList::next(BatchItem& item) {
    for (;;) {
        if (walk_ != nullptr) {
            if (walk_->next(item)) return true;
            walk_.reset();
        }
        if (next_name_ == options_.files.size()) return false;
        item = BatchItem();
        const std::string& name = options_.files[next_name_++];
        try {
            if (named(name, item)) return true;
        } catch (const std::bad_alloc&) {
            // That name fails, the others go on.
            item = BatchItem();
            item.fail_for_memory();
            item.name = name;
            return true;
        }
    }
}

FileOutcome FileList::other_name_note(const std::string& first) const {
    FileOutcome note;
    note.kind = FileOutcome::Kind::Note;
    note.text = "another name of " + first + ", " +
                (options_.mode == LinuxMode::Restore ? "restored" : "converted") + " on its own";
    // --check tells its report what -v lists only through this.
    note.verbose_only =
        !(options_.mode == LinuxMode::Check && options_.verbosity == Verbosity::Verbose);
    return note;
}

std::pair<dev_t, ino_t> FileList::directory_identity(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
    const auto known = directories_.find(directory);
    if (known != directories_.end()) return known->second;
    struct stat status {};
    ::stat(directory.c_str(), &status);
    return directories_[directory] = {status.st_dev, status.st_ino};
}

// A name given: the item it makes, or with -r a directory's walk begun (false: the walk's
// items follow). False too for a file taken already under this very name.
bool FileList::named(const std::string& name, BatchItem& item) {
    struct stat status;
    const bool exists = ::lstat(name.c_str(), &status) == 0;
    const int err = exists ? 0 : errno;
    if (options_.recursive && err != 0 && err != ENOENT && err != ENOTDIR) {
        // It may be a directory to walk: it fails, rather than being looked at as a file.
        fill_failure(
            item, name,
            ExplainedFailure(error_for_open(err), kSites.list_look_up, std::strerror(err)));
        return true;
    }
    if (options_.recursive && exists && (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) &&
        walk(name, S_ISDIR(status.st_mode), item)) {
        return item.kind == BatchItem::Kind::Failed;
    }
    item.name = name;
    const auto [device, inode] = directory_identity(name);
    item.directory_device = device;
    item.directory_inode = inode;
    item.family = family_of(device, inode, last_part(name), options_.backup_suffix);
    if (exists && S_ISREG(status.st_mode)) {
        if (device != 0 || inode != 0) {
            // The same name reached again: as given before, or taken by a walk.
            std::tuple<dev_t, ino_t, std::string> entry{device, inode, last_part(name)};
            if (taken_.directories.count({device, inode}) != 0 &&
                TreeWalk::takes_file(std::get<2>(entry), rules_)) {
                return false;
            }
            if (!taken_.named_files.insert(std::move(entry)).second) return false;
        }
        item.device = status.st_dev;
        item.inode = status.st_ino;
        // A restore renames the backup: two backups that are one file wait for each other.
        struct stat backup;
        if (options_.mode == LinuxMode::Restore &&
            ::lstat((name + options_.backup_suffix).c_str(), &backup) == 0 &&
            backup.st_dev == status.st_dev) {
            item.backup_inode = backup.st_ino;
        }
    }
    return true;
}

// A directory given with -r is walked ("board" and "board/" alike), reached as
// path_resolution.h tells: a link on the way or as the start is followed only when root or
// the running user owns it. Whether it was one (then `item` holds a failure, or the walk is
// begun).
bool FileList::walk(const std::string& name, bool is_directory, BatchItem& item) {
    FileHandle start;
    try {
        start = readable_directory(open_directory_at(AT_FDCWD, name, LinkPolicy::FollowOwnedLinks));
    } catch (const ExplainedFailure& refusal) {
        // A link on the way that the rule does not follow, or a directory that cannot be
        // read: the start fails, as -i fails such a name, rather than being taken for a file
        // and skipped.
        fill_failure(item, name, refusal);
        return true;
    } catch (const FatalError& error) {
        if (!is_directory) return false;  // a link to no directory: looked at as a file
        fill_failure(item, name, error);
        return true;
    }
    walk_ = std::make_unique<TreeWalk>(std::move(start), name, rules_, taken_, &ahead_);
    return true;
}

}  // namespace mcidwex
