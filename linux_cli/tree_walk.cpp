#include "linux_cli/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/error_sites.h"
#include "base/explained_failure.h"
#include "base/file_errors.h"
#include "base/file_replacement.h"
#include "base/path_resolution.h"
#include "linux_cli/backup_names.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;

[[noreturn]] void fail_in_system_words(Error error, Site site, int err) {
    fail_explained(error, site, std::strerror(err));
}

struct CloseListing {
    void operator()(DIR* listing) const { ::closedir(listing); }
};

void fill_failure(BatchItem& item, const FatalError& error) {
    item.kind = BatchItem::Kind::Failed;
    item.error = error.error();
    item.explanation = failure_text(error);
}

}  // namespace

// A directory's entries but "." and "..", in the order of their bytes: the names in one
// buffer, each entry its place there, its type and inode.
struct TreeWalk::Listing {
    struct Entry {
        std::uint32_t offset;
        std::uint32_t length;
        ino_t inode;
        unsigned char type;
    };
    std::string names;
    std::vector<Entry> entries;

    std::string_view name(const Entry& e) const { return {names.data() + e.offset, e.length}; }

    // Read from the directory (opened for reading). A listing that fails part way is none:
    // the failure, in the system's words.
    explicit Listing(const FileHandle& directory) {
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
        for (;;) {
            errno = 0;
            const dirent* const e = ::readdir(listing.get());
            if (e == nullptr) break;
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            entries.push_back({static_cast<std::uint32_t>(names.size()),
                               static_cast<std::uint32_t>(name.size()), e->d_ino, e->d_type});
            names += name;
        }
        if (const int err = errno; err != 0)
            fail_in_system_words(error_for_read(err), kSites.walk_list, err);
        std::sort(entries.begin(), entries.end(),
                  [this](const Entry& a, const Entry& b) { return name(a) < name(b); });
        entries.shrink_to_fit();
        names.shrink_to_fit();
    }

    // The inode of an entry, 0 when it holds no such name.
    ino_t inode_of(std::string_view wanted) const {
        const auto found =
            std::lower_bound(entries.begin(), entries.end(), wanted,
                             [this](const Entry& e, std::string_view n) { return name(e) < n; });
        return found != entries.end() && name(*found) == wanted ? found->inode : 0;
    }
};

// A directory being listed: its entries and the next to look at.
struct TreeWalk::Level {
    std::shared_ptr<const WalkedDirectory> directory;
    Listing listing;
    std::size_t next = 0;
    std::size_t depth = 0;  // 0 for the start
};

TreeWalk::TreeWalk(FileHandle start, std::string shown, const WalkRules& rules, TakenNames& taken)
    : start_(std::move(start)), start_shown_(std::move(shown)), rules_(rules), taken_(taken) {}

TreeWalk::~TreeWalk() = default;

bool TreeWalk::takes_file(std::string_view name, const WalkRules& rules) {
    return rules.filter.takes(name) && !is_replacement_name(name) &&
           (rules.with_backups || backup_ending(name, rules.backup_suffix).empty());
}

bool TreeWalk::next(BatchItem& item) {
    item = BatchItem();
    if (start_.fd() >= 0 && start(item)) return true;
    while (!levels_.empty()) {
        Level& level = levels_.back();
        if (level.next == level.listing.entries.size()) {
            levels_.pop_back();
            continue;
        }
        if (look_at(level.next++, item)) return true;
    }
    return false;
}

// The start, entered; or a failure under its name as given.
bool TreeWalk::start(BatchItem& item) {
    std::shared_ptr<const WalkedDirectory> directory;
    try {
        directory = std::make_shared<const WalkedDirectory>(std::move(start_), start_shown_);
    } catch (const FatalError& error) {
        item.name = start_shown_;
        fill_failure(item, error);
        return true;
    }
    start_ = FileHandle();
    start_device_ = directory->device();
    if (!enter(std::move(directory), 0, item)) return false;
    item.name = start_shown_;
    return true;
}

// Lists a directory not taken yet and makes it the innermost level; a failure (true) fills
// `failure`, but for its name.
bool TreeWalk::enter(std::shared_ptr<const WalkedDirectory> directory, std::size_t depth,
                     BatchItem& failure) {
    const std::pair<dev_t, ino_t> identity{directory->device(), directory->inode()};
    if (taken_.directories.count(identity) != 0) return false;
    try {
        Level level{.directory = directory, .listing = Listing(directory->open()), .depth = depth};
        levels_.push_back(std::move(level));
        taken_.directories.insert(identity);
    } catch (const FatalError& error) {
        fill_failure(failure, error);
        return true;
    } catch (const std::bad_alloc&) {
        fill_failure(failure, FatalError(Error::OutOfMemory, kSites.walk_memory));
        return true;
    }
    return false;
}

// The entry's item, if it makes one.
bool TreeWalk::look_at(std::size_t entry, BatchItem& item) {
    item = BatchItem();
    const Level& level = levels_.back();
    const Listing::Entry& e = level.listing.entries[entry];
    const std::string_view name = level.listing.name(e);
    item.directory = level.directory;
    item.directory_device = level.directory->device();
    item.directory_inode = level.directory->inode();
    item.name = name;
    unsigned char type = e.type;
    ino_t inode = e.inode;
    if (type == DT_UNKNOWN) {
        // The type of an entry the listing gave no type for; one gone meanwhile is none.
        struct stat status;
        try {
            const FileHandle directory = level.directory->open();
            if (::fstatat(directory.fd(), item.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                const int err = errno;
                if (err == ENOENT) return false;
                fail_in_system_words(error_for_open(err), kSites.walk_look_up, err);
            }
        } catch (const FatalError& error) {
            fill_failure(item, error);
            return true;
        }
        type = static_cast<unsigned char>(IFTODT(status.st_mode));
        inode = status.st_ino;
    }
    if (type == DT_DIR) return subdirectory(std::move(item.name), item);
    if (!rules_.filter.takes(name)) return false;
    if (type == DT_LNK) {
        item.kind = BatchItem::Kind::Link;
        return true;
    }
    if (type != DT_REG) {
        item.kind = BatchItem::Kind::Special;
        return true;
    }
    item.family =
        family_of(item.directory_device, item.directory_inode, name, rules_.backup_suffix);
    const std::string_view ending = backup_ending(name, rules_.backup_suffix);
    if (is_replacement_name(name)) {
        item.kind = BatchItem::Kind::Note;
        item.explanation = "is a new file that a run left unfinished (.mcidwex-*), not taken";
        return true;
    }
    if (!ending.empty() && !rules_.with_backups) {
        item.kind = BatchItem::Kind::Note;
        item.explanation = "is a backup (it ends in " + std::string(ending) + "), not taken";
        return true;
    }
    // A name given and taken already.
    if (!taken_.named_files.empty() &&
        taken_.named_files.count({item.directory_device, item.directory_inode, item.name}) != 0) {
        return false;
    }
    item.kind = BatchItem::Kind::Found;
    item.device = item.directory_device;
    item.inode = inode;
    item.backup_inode =
        level.listing.inode_of(std::string(name) + std::string(rules_.backup_suffix));
    return true;
}

// A subdirectory, entered; or the item that stands for it (a failure, another file system).
bool TreeWalk::subdirectory(std::string name, BatchItem& item) {
    const std::size_t depth = levels_.back().depth + 1;
    const std::shared_ptr<const WalkedDirectory> parent = levels_.back().directory;
    item.name = name;
    item.shown_as_directory = true;
    if (depth > kDeepestLevel) {
        item.kind = BatchItem::Kind::Failed;
        item.error = Error::PathFileAccessError;
        item.explanation = "lies more than " + std::to_string(kDeepestLevel) +
                           " directories below the start, not entered";
        return true;
    }
    // Its level is let go before the last subdirectory is entered.
    if (levels_.back().next == levels_.back().listing.entries.size()) levels_.pop_back();
    std::shared_ptr<const WalkedDirectory> directory;
    try {
        directory = std::make_shared<const WalkedDirectory>(
            parent, std::move(name),
            readable_directory(
                open_directory_at(parent->open().fd(), item.name, LinkPolicy::FollowNoLinks)));
    } catch (const FatalError& error) {
        // Swapped for a link or a file since it was listed, or not ours to enter.
        fill_failure(item, error);
        return true;
    } catch (const std::bad_alloc&) {
        fill_failure(item, FatalError(Error::OutOfMemory, kSites.walk_memory));
        return true;
    }
    if (!rules_.cross_file_systems && directory->device() != start_device_) {
        item.kind = BatchItem::Kind::OtherFileSystem;
        return true;
    }
    return enter(std::move(directory), depth, item);
}

FileHandle readable_directory(const FileHandle& directory) {
    const int fd = ::openat(directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        fail_in_system_words(error_for_open(err), kSites.walk_list, err);
    }
    return FileHandle(fd);
}

}  // namespace mcidwex
