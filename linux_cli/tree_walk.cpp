#include "linux_cli/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "base/error_sites.h"
#include "base/explained_failure.h"
#include "base/file_errors.h"
#include "base/path_resolution.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;

struct Entry {
    std::string name;
    unsigned char type;
    ino_t inode;
};

// The directory's entries but "." and "..", in the order of their bytes (it was opened for
// reading, so it can be listed).
std::vector<Entry> sorted_entries(const FileHandle& directory) {
    std::vector<Entry> entries;
    const int fd = ::fcntl(directory.fd(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return entries;
    DIR* const listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return entries;
    }
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), e->d_type, e->d_ino});
    }
    ::closedir(listing);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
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

    void enter(std::shared_ptr<const WalkedDirectory> directory, std::size_t depth) {
        Level level;
        level.entries = sorted_entries(directory->open());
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

    void look_at(const Entry& e) {
        const Level& level = levels.back();
        unsigned char type = e.type;
        ino_t inode = e.inode;
        if (type == DT_UNKNOWN) {
            struct stat entry;
            if (::fstatat(level.directory->open().fd(), e.name.c_str(), &entry,
                          AT_SYMLINK_NOFOLLOW) != 0) {
                return;  // gone meanwhile
            }
            type = static_cast<unsigned char>(IFTODT(entry.st_mode));
            inode = entry.st_ino;
        }
        if (type == DT_DIR) {
            subdirectory(e.name);
        } else if (!rules.filter.takes(e.name)) {
            return;
        } else if (type == DT_LNK) {
            add(BatchItem::Kind::Link, path);
        } else if (type != DT_REG) {
            add(BatchItem::Kind::Special, path);
        } else if (rules.with_backups || !e.name.ends_with(rules.backup_suffix)) {
            BatchItem item;
            item.kind = BatchItem::Kind::Found;
            item.name = path;
            item.directory = level.directory;
            item.entry_name = e.name;
            item.device = level.directory->device();
            item.inode = inode;
            item.family = family_of(level.directory->device(), level.directory->inode(), e.name,
                                    rules.backup_suffix);
            items.push_back(std::move(item));
        }
    }

    // The name is a copy: the level listing it may be let go here.
    void subdirectory(std::string name) {
        const std::size_t depth = levels.back().depth + 1;
        if (depth > kDeepestLevel) {
            BatchItem item;
            item.kind = BatchItem::Kind::Unopenable;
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
            BatchItem item;
            item.kind = BatchItem::Kind::Unopenable;
            item.name = path + "/";
            item.error = error.error();
            item.explanation = failure_text(error);
            items.push_back(std::move(item));
            return;
        }
        if (!rules.cross_file_systems && directory->device() != start_device) {
            add(BatchItem::Kind::OtherFileSystem, path + "/");
            return;
        }
        enter(std::move(directory), depth);
    }
};

}  // namespace

FileHandle readable_directory(const FileHandle& directory) {
    const int fd = ::openat(directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(error_for_open(errno), kSites.walk_list);
    return FileHandle(fd);
}

std::string family_of(dev_t directory_device, ino_t directory_inode, std::string_view name,
                      std::string_view backup_suffix) {
    while (!backup_suffix.empty() && name.size() > backup_suffix.size() &&
           name.ends_with(backup_suffix)) {
        name.remove_suffix(backup_suffix.size());
    }
    return std::to_string(directory_device) + ":" + std::to_string(directory_inode) + "/" +
           std::string(name);
}

void walk_tree(FileHandle start, const std::string& shown, const WalkRules& rules,
               std::vector<BatchItem>& items) {
    auto directory = std::make_shared<const WalkedDirectory>(std::move(start));
    Walk walk{rules, items, directory->device(), {}, shown};
    walk.enter(std::move(directory), 0);
    walk.run();
}

}  // namespace mcidwex
