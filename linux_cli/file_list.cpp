#include "linux_cli/file_list.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "base/directory_entry.h"
#include "base/error_sites.h"
#include "base/explained_failure.h"
#include "base/fatal_error.h"
#include "base/file_errors.h"
#include "base/path_resolution.h"
#include "linux_cli/backup_names.h"
#include "linux_cli/tree_walk.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;

// A name in a directory: the directory's device and inode, and the name there.
using EntryIdentity = std::tuple<dev_t, ino_t, std::string>;

// The names given, in turn: with -r a directory is walked (see walk()), anything else is
// looked at later as it is.
struct Lister {
    const LinuxOptions& options;
    NameFilter filter{options.extensions, options.globs};
    // A directory's identity by its path, looked up once.
    std::map<std::string, std::pair<dev_t, ino_t>> directories;
    std::vector<BatchItem> items;

    std::pair<dev_t, ino_t> directory_identity(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        const std::string directory = slash == std::string::npos ? "."
                                      : slash == 0               ? "/"
                                                                 : path.substr(0, slash);
        const auto known = directories.find(directory);
        if (known != directories.end()) return known->second;
        struct stat status {};
        ::stat(directory.c_str(), &status);
        return directories[directory] = {status.st_dev, status.st_ino};
    }

    // The directory entry an item names; a name given whose directory cannot be looked at
    // is known by its path.
    EntryIdentity entry_of(const BatchItem& item) {
        if (item.kind == BatchItem::Kind::Found) {
            return {item.directory->device(), item.directory->inode(), item.entry_name};
        }
        const auto [device, inode] = directory_identity(item.name);
        if (device == 0 && inode == 0) return {0, 0, item.name};
        return {device, inode, item.name.substr(item.name.rfind('/') + 1)};
    }

    void failed(const std::string& name, const FatalError& error) {
        BatchItem item;
        item.kind = BatchItem::Kind::Failed;
        item.name = name;
        item.error = error.error();
        item.explanation = failure_text(error);
        items.push_back(std::move(item));
    }

    void named(const std::string& name) {
        struct stat status;
        const bool exists = ::lstat(name.c_str(), &status) == 0;
        const int err = exists ? 0 : errno;
        if (options.recursive && err != 0 && err != ENOENT && err != ENOTDIR) {
            // It may be a directory to walk: it fails, rather than being looked at as a file.
            failed(name,
                   ExplainedFailure(error_for_open(err), kSites.list_look_up, std::strerror(err)));
            return;
        }
        if (options.recursive && exists && (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) &&
            walk(name, S_ISDIR(status.st_mode))) {
            return;
        }
        BatchItem item;
        item.name = name;
        if (exists && S_ISREG(status.st_mode)) {
            item.device = status.st_dev;
            item.inode = status.st_ino;
            // A restore renames the backup: two backups that are one file wait for each other.
            struct stat backup;
            if (options.mode == LinuxMode::Restore &&
                ::lstat((name + options.backup_suffix).c_str(), &backup) == 0 &&
                backup.st_dev == status.st_dev) {
                item.backup_inode = backup.st_ino;
            }
        }
        const auto [device, inode] = directory_identity(name);
        item.family =
            family_of(device, inode, name.substr(name.rfind('/') + 1), options.backup_suffix);
        items.push_back(std::move(item));
    }

    // A directory given with -r is walked ("board" and "board/" alike), reached as
    // path_resolution.h tells: a link on the way or as the start is followed only when root
    // or the running user owns it. Whether it was one.
    bool walk(const std::string& name, bool is_directory) {
        FileHandle start;
        try {
            start =
                readable_directory(open_directory_at(AT_FDCWD, name, LinkPolicy::FollowOwnedLinks));
        } catch (const ExplainedFailure& refusal) {
            // A link on the way that the rule does not follow, or a directory that cannot be
            // read: the start fails, as -i fails such a name, rather than being taken for a
            // file and skipped.
            failed(name, refusal);
            return true;
        } catch (const FatalError& error) {
            if (!is_directory) return false;  // a link to no directory: looked at as a file
            failed(name, error);
            return true;
        }
        const WalkRules rules{.filter = filter,
                              .backup_suffix = options.backup_suffix,
                              .with_backups = options.with_backups,
                              .cross_file_systems = options.cross_file_systems};
        walk_tree(std::move(start), name, rules, items);
        return true;
    }
};

// The line told before another name of a file already listed.
BatchItem other_name_note(const BatchItem& item, const std::string& first_name,
                          const LinuxOptions& options) {
    BatchItem note;
    note.kind = BatchItem::Kind::Note;
    note.name = item.name;
    note.family = item.family;
    note.explanation = "another name of " + first_name + ", " +
                       (options.mode == LinuxMode::Restore ? "restored" : "converted") +
                       " on its own";
    return note;
}

}  // namespace

std::vector<BatchItem> file_list(const LinuxOptions& options) {
    // A walk keeps each directory open until its files are done: as many descriptors as the
    // system lets this process have.
    struct rlimit files;
    if (options.recursive && ::getrlimit(RLIMIT_NOFILE, &files) == 0 &&
        files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    Lister lister{.options = options, .directories = {}, .items = {}};
    for (const std::string& name : options.files) lister.named(name);
    // Each file's first name; the names of the files listed under more than one.
    std::map<std::pair<dev_t, ino_t>, std::size_t> first_name;
    std::set<EntryIdentity> names_of_shared_files;
    std::vector<BatchItem> once;
    once.reserve(lister.items.size());
    for (BatchItem& item : lister.items) {
        if (item.inode != 0) {
            const auto [first, is_first] =
                first_name.try_emplace({item.device, item.inode}, once.size());
            if (!is_first) {
                names_of_shared_files.insert(lister.entry_of(once[first->second]));
                // The same name reached again.
                if (!names_of_shared_files.insert(lister.entry_of(item)).second) continue;
                once.push_back(other_name_note(item, once[first->second].name, options));
            }
        }
        once.push_back(std::move(item));
    }
    return once;
}

std::size_t counted_files(const std::vector<BatchItem>& items) {
    std::size_t files = 0;
    for (const BatchItem& item : items) {
        if (item.kind != BatchItem::Kind::OtherFileSystem && item.kind != BatchItem::Kind::Note) {
            ++files;
        }
    }
    return files;
}

}  // namespace mcidwex
