#include "linux_cli/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/explained_failure.h"
#include "base/file_errors.h"
#include "base/path_resolution.h"
#include "linux_cli/error_segment.h"

namespace mcidwex {
namespace {

constexpr Site kSiteList{kLinuxSegment, 0x0100};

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

std::string joined(const std::string& shown, const std::string& name) {
    return shown.ends_with('/') ? shown + name : shown + "/" + name;
}

struct Walk {
    const WalkRules& rules;
    std::vector<BatchItem>& items;
    dev_t start_device = 0;

    void add(BatchItem::Kind kind, std::string name) {
        BatchItem item;
        item.kind = kind;
        item.name = std::move(name);
        items.push_back(std::move(item));
    }

    void directory(FileHandle handle, const std::string& shown) {
        struct stat status;
        if (::fstat(handle.fd(), &status) != 0) return;
        const auto shared = std::make_shared<const FileHandle>(std::move(handle));
        for (Entry& e : sorted_entries(*shared)) {
            const std::string path = joined(shown, e.name);
            unsigned char type = e.type;
            ino_t inode = e.inode;
            if (type == DT_UNKNOWN) {
                struct stat entry;
                if (::fstatat(shared->fd(), e.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue;  // gone meanwhile
                }
                type = static_cast<unsigned char>(IFTODT(entry.st_mode));
                inode = entry.st_ino;
            }
            if (type == DT_DIR) {
                subdirectory(*shared, e.name, path);
            } else if (!rules.filter.takes(e.name)) {
                continue;
            } else if (type == DT_LNK) {
                add(BatchItem::Kind::Link, path);
            } else if (type != DT_REG) {
                add(BatchItem::Kind::Special, path);
            } else if (rules.with_backups || !e.name.ends_with(rules.backup_suffix)) {
                BatchItem item;
                item.kind = BatchItem::Kind::Found;
                item.name = path;
                item.directory = shared;
                item.entry_name = e.name;
                item.device = status.st_dev;
                item.inode = inode;
                item.family = family_of(status.st_dev, status.st_ino, e.name, rules.backup_suffix);
                items.push_back(std::move(item));
            }
        }
    }

    void subdirectory(const FileHandle& parent, const std::string& name, const std::string& path) {
        FileHandle handle;
        try {
            handle =
                readable_directory(open_directory_at(parent.fd(), name, LinkPolicy::FollowNoLinks));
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
        struct stat status;
        if (::fstat(handle.fd(), &status) != 0) return;
        if (!rules.cross_file_systems && status.st_dev != start_device) {
            add(BatchItem::Kind::OtherFileSystem, path + "/");
            return;
        }
        directory(std::move(handle), path);
    }
};

}  // namespace

FileHandle readable_directory(const FileHandle& directory) {
    const int fd = ::openat(directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(error_for_open(errno), kSiteList);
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
    struct stat status;
    if (::fstat(start.fd(), &status) != 0) return;
    Walk walk{rules, items, status.st_dev};
    walk.directory(std::move(start), shown);
}

}  // namespace mcidwex
