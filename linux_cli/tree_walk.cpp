#include "linux_cli/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/error_sites.h"
#include "base/explained_failure.h"
#include "base/file_errors.h"
#include "base/file_replacement.h"
#include "base/path_resolution.h"
#include "linux_cli/backup_names.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;

struct Entry {
    std::string name;
    unsigned char type;
    ino_t inode;
};

[[noreturn]] void fail_in_system_words(Error error, Site site, int err) {
    fail_explained(error, site, std::strerror(err));
}

struct CloseListing {
    void operator()(DIR* listing) const { ::closedir(listing); }
};

// The directory's entries but "." and "..", in the order of their bytes (it was opened for
// reading). A listing that fails part way is none: the failure, in the system's words.
std::vector<Entry> sorted_entries(const FileHandle& directory) {
    const int fd = ::fcntl(directory.fd(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        const int err = errno;
        fail_in_system_words(error_for_open(err), kSites.walk_list, err);
    }
    const std::unique_ptr<DIR, CloseListing> listing(::fdopendir(fd));
    if (listing == nullptr) {
        const int err = errno;
        ::close(fd);
        fail_in_system_words(error_for_open(err), kSites.walk_list, err);
    }
    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        const dirent* const e = ::readdir(listing.get());
        if (e == nullptr) break;
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), e->d_type, e->d_ino});
    }
    if (const int err = errno; err != 0)
        fail_in_system_words(error_for_read(err), kSites.walk_list, err);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// The inode of an entry of a sorted listing, 0 when it holds no such name.
ino_t inode_listed(const std::vector<Entry>& entries, const std::string& name) {
    const auto found =
        std::lower_bound(entries.begin(), entries.end(), name,
                         [](const Entry& e, const std::string& n) { return e.name < n; });
    return found != entries.end() && found->name == name ? found->inode : 0;
}

// A directory being listed: its entries and the next to look at.
struct Level {
    std::shared_ptr<const WalkedDirectory> directory;
    std::vector<Entry> entries;
    std::size_t next = 0;
    std::size_t shown_length = 0;  // of its name in the walk's path
    std::size_t depth = 0;         // 0 for the start
};

struct Walk {
    const WalkRules& rules;
    std::vector<BatchItem>& items;
    dev_t start_device = 0;
    // Levels still to be listed, the innermost last: the walk keeps no call per level, so a
    // deep tree costs memory for its path only, and a level all of whose entries are taken is
    // let go before its last subdirectory is entered.
    std::vector<Level> levels;
    std::string path;

    void add(BatchItem::Kind kind, std::string name) {
        BatchItem item;
        item.kind = kind;
        item.name = std::move(name);
        items.push_back(std::move(item));
    }

    void add_failure(std::string name, const FatalError& error) {
        BatchItem item;
        item.kind = BatchItem::Kind::Failed;
        item.name = std::move(name);
        item.error = error.error();
        item.explanation = failure_text(error);
        items.push_back(std::move(item));
    }

    // A directory that cannot be listed fails under `shown`, and the walk goes on beside it.
    void enter(std::shared_ptr<const WalkedDirectory> directory, std::size_t depth,
               std::string shown) {
        Level level;
        try {
            level.entries = sorted_entries(directory->open());
        } catch (const FatalError& error) {
            add_failure(std::move(shown), error);
            return;
        }
        level.directory = std::move(directory);
        level.shown_length = path.size();
        level.depth = depth;
        levels.push_back(std::move(level));
    }

    void run() {
        while (!levels.empty()) {
            Level& level = levels.back();
            if (level.next == level.entries.size()) {
                levels.pop_back();
                continue;
            }
            Entry& e = level.entries[level.next++];
            path.resize(level.shown_length);
            if (!path.ends_with('/')) path += '/';
            path += e.name;
            look_at(e);
        }
    }

    // The type and inode of an entry the listing gave no type for; false for one gone
    // meanwhile, and any other failure in the system's words.
    bool look_up(const Entry& e, unsigned char& type, ino_t& inode) const {
        const FileHandle directory = levels.back().directory->open();
        struct stat entry;
        if (::fstatat(directory.fd(), e.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            if (err == ENOENT) return false;
            fail_in_system_words(error_for_open(err), kSites.walk_look_up, err);
        }
        type = static_cast<unsigned char>(IFTODT(entry.st_mode));
        inode = entry.st_ino;
        return true;
    }

    void look_at(const Entry& e) {
        const Level& level = levels.back();
        unsigned char type = e.type;
        ino_t inode = e.inode;
        if (type == DT_UNKNOWN) {
            try {
                if (!look_up(e, type, inode)) return;
            } catch (const FatalError& error) {
                add_failure(path, error);
                return;
            }
        }
        if (type == DT_DIR) {
            subdirectory(e.name);
            return;
        }
        if (!rules.filter.takes(e.name)) return;
        if (type == DT_LNK) {
            add(BatchItem::Kind::Link, path);
            return;
        }
        if (type != DT_REG) {
            add(BatchItem::Kind::Special, path);
            return;
        }
        BatchItem item;
        item.name = path;
        item.family = family_of(level.directory->device(), level.directory->inode(), e.name,
                                rules.backup_suffix);
        const std::string_view ending = backup_ending(e.name, rules.backup_suffix);
        if (is_replacement_name(e.name)) {
            item.kind = BatchItem::Kind::Note;
            item.explanation = "is a new file that a run left unfinished (.mcidwex-*), not taken";
        } else if (!ending.empty() && !rules.with_backups) {
            item.kind = BatchItem::Kind::Note;
            item.explanation = "is a backup (it ends in " + std::string(ending) + "), not taken";
        } else {
            item.kind = BatchItem::Kind::Found;
            item.directory = level.directory;
            item.entry_name = e.name;
            item.device = level.directory->device();
            item.inode = inode;
            item.backup_inode =
                inode_listed(level.entries, e.name + std::string(rules.backup_suffix));
        }
        items.push_back(std::move(item));
    }

    // The name is a copy: the level listing it may be let go here.
    void subdirectory(std::string name) {
        const std::size_t depth = levels.back().depth + 1;
        if (depth > kDeepestLevel) {
            BatchItem item;
            item.kind = BatchItem::Kind::Failed;
            item.name = path + "/";
            item.error = Error::PathFileAccessError;
            item.explanation = "lies more than " + std::to_string(kDeepestLevel) +
                               " directories below the start, not entered";
            items.push_back(std::move(item));
            return;
        }
        const std::shared_ptr<const WalkedDirectory> parent = levels.back().directory;
        if (levels.back().next == levels.back().entries.size()) levels.pop_back();
        std::shared_ptr<const WalkedDirectory> directory;
        try {
            directory = std::make_shared<const WalkedDirectory>(
                parent, name,
                readable_directory(
                    open_directory_at(parent->open().fd(), name, LinkPolicy::FollowNoLinks)));
        } catch (const FatalError& error) {
            // Swapped for a link or a file since it was listed, or not ours to enter.
            add_failure(path + "/", error);
            return;
        }
        if (!rules.cross_file_systems && directory->device() != start_device) {
            add(BatchItem::Kind::OtherFileSystem, path + "/");
            return;
        }
        enter(std::move(directory), depth, path + "/");
    }
};

}  // namespace

FileHandle readable_directory(const FileHandle& directory) {
    const int fd = ::openat(directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        fail_in_system_words(error_for_open(err), kSites.walk_list, err);
    }
    return FileHandle(fd);
}

void walk_tree(FileHandle start, const std::string& shown, const WalkRules& rules,
               std::vector<BatchItem>& items) {
    Walk walk{rules, items, 0, {}, shown};
    std::shared_ptr<const WalkedDirectory> directory;
    try {
        directory = std::make_shared<const WalkedDirectory>(std::move(start));
    } catch (const FatalError& error) {
        walk.add_failure(shown, error);
        return;
    }
    walk.start_device = directory->device();
    walk.enter(std::move(directory), 0, shown);
    walk.run();
}

}  // namespace mcidwex
