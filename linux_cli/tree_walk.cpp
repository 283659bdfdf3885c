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
#include <optional>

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

void fill_failure(BatchItem& item, const FatalError& error) {
    item.kind = BatchItem::Kind::Failed;
    item.error = error.error();
    item.explanation = failure_text(error);
}

// A failure kept to be told later.
struct KeptFailure {
    Error error;
    std::string explanation;

    explicit KeptFailure(const FatalError& failure)
        : error(failure.error()), explanation(failure_text(failure)) {}
    void fill(BatchItem& item) const {
        item.kind = BatchItem::Kind::Failed;
        item.error = error;
        item.explanation = explanation;
    }
};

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

    // Read from the directory (opened for reading), from where its descriptor stands: one
    // just opened is at the start. A listing that fails part way is none: the failure, in
    // the system's words.
    explicit Listing(const FileHandle& directory) {
        // As readdir reads, but on the descriptor itself: no copy to make and close.
        alignas(dirent64) char buffer[32 * 1024];
        for (;;) {
            const ssize_t got = ::getdents64(directory.fd(), buffer, sizeof buffer);
            if (got == 0) break;
            if (got < 0) {
                const int err = errno;
                if (err == EINTR) continue;
                fail_in_system_words(error_for_read(err), kSites.walk_list, err);
            }
            for (ssize_t at = 0; at < got;) {
                const auto* const e = reinterpret_cast<const dirent64*>(buffer + at);
                at += e->d_reclen;
                const std::string_view name = e->d_name;
                if (name == "." || name == "..") continue;
                entries.push_back({static_cast<std::uint32_t>(names.size()),
                                   static_cast<std::uint32_t>(name.size()), e->d_ino, e->d_type});
                names += name;
            }
        }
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

// A subdirectory opened and listed: the directory, or the failure to open it; and, on the
// start's file system (or crossing is allowed), its listing or the failure to list it.
struct TreeWalk::Listed {
    std::shared_ptr<const WalkedDirectory> directory;
    std::optional<KeptFailure> open_failure;
    std::optional<Listing> listing;
    std::optional<KeptFailure> list_failure;
};

// A listing planned ahead, for the entry `entry` of its level.
struct WalkAhead::Task {
    enum class State { Waiting, Working, Done };
    std::shared_ptr<const WalkedDirectory> parent;
    std::string name;
    std::size_t entry = 0;
    dev_t start_device = 0;
    bool cross = false;
    State state = State::Waiting;            // under the lock
    std::optional<TreeWalk::Listed> listed;  // Done: empty when the job could not make it
};

// A directory being listed: its entries and the next to look at, and the listings planned
// ahead for its subdirectories (in the order of the entries) and where planning goes on.
struct TreeWalk::Level {
    std::shared_ptr<const WalkedDirectory> directory;
    Listing listing;
    std::size_t next = 0;
    std::size_t depth = 0;  // 0 for the start
    std::size_t planned_from = 0;
    // A vector, which costs nothing while empty (a deque would cost every level of a deep
    // tree half a kilobyte); those before `entered` are let go.
    std::vector<std::shared_ptr<WalkAhead::Task>> planned;
    std::size_t entered = 0;
};

WalkAhead::WalkAhead() = default;

WalkAhead::~WalkAhead() = default;

void WalkAhead::plan(std::shared_ptr<Task> task) {
    const std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(task));
    waiting_count_.store(waiting_.size(), std::memory_order_relaxed);
}

bool WalkAhead::list_one() noexcept {
    std::shared_ptr<Task> task;
    {
        const std::lock_guard lock(mutex_);
        while (!waiting_.empty() && task == nullptr) {
            if (waiting_.front()->state == Task::State::Waiting) task = waiting_.front();
            waiting_.pop_front();
        }
        waiting_count_.store(waiting_.size(), std::memory_order_relaxed);
        if (task == nullptr) return false;
        task->state = Task::State::Working;
    }
    std::optional<TreeWalk::Listed> listed;
    try {
        listed.emplace(
            TreeWalk::list_below(task->parent, task->name, task->start_device, task->cross));
    } catch (...) {
        // Left for the walk, which meets the failure again in its own turn.
        listed.reset();
    }
    const std::lock_guard lock(mutex_);
    task->listed = std::move(listed);
    task->state = Task::State::Done;
    done_.notify_all();
    return true;
}

void WalkAhead::finish(Task& task) {
    std::unique_lock lock(mutex_);
    if (task.state == Task::State::Waiting) {
        task.state = Task::State::Working;
        lock.unlock();
        task.listed.emplace(
            TreeWalk::list_below(task.parent, task.name, task.start_device, task.cross));
        lock.lock();
        task.state = Task::State::Done;
        return;
    }
    done_.wait(lock, [&] { return task.state == Task::State::Done; });
    if (!task.listed) {
        lock.unlock();
        task.listed.emplace(
            TreeWalk::list_below(task.parent, task.name, task.start_device, task.cross));
    }
}

void WalkAhead::forget_waiting() {
    const std::lock_guard lock(mutex_);
    waiting_.clear();
    waiting_count_.store(0, std::memory_order_relaxed);
}

TreeWalk::TreeWalk(FileHandle start, std::string shown, const WalkRules& rules, TakenNames& taken,
                   WalkAhead* ahead)
    : start_(std::move(start)),
      start_shown_(std::move(shown)),
      rules_(rules),
      taken_(taken),
      ahead_(ahead) {}

TreeWalk::~TreeWalk() {
    // A job listing one of ours meanwhile keeps what it needs, and its result is let go.
    if (ahead_ != nullptr) ahead_->forget_waiting();
}

namespace {

// Opens the subdirectory `name` of `parent` for reading, following no link, and looks at it:
// two calls where it is a directory that may be entered, as nearly every entry listed as one
// still is. Where it is gone, is no longer a directory (swapped for a link or a file since
// it was listed) or may not be entered (a directory that may be read but not searched opens
// all the same: its mode says when to ask), the careful way tells which; any other failure
// is told in the system's words.
// An open or a look at a directory to be listed refused, in the system's words.
[[noreturn]] void fail_opening_listing(int err) {
    fail_in_system_words(error_for_open(err), kSites.walk_list, err);
}

FileHandle open_subdirectory(int parent, const std::string& name, struct stat& status) {
    FileHandle opened(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (opened.fd() >= 0) {
        if (::fstat(opened.fd(), &status) != 0) fail_opening_listing(errno);
        if ((status.st_mode & 0111) == 0111) return opened;
        const FileHandle searched(::openat(opened.fd(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (searched.fd() >= 0) return opened;
        if (errno != EACCES) fail_opening_listing(errno);
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != EACCES &&
               errno != EPERM) {
        fail_opening_listing(errno);
    }
    FileHandle careful =
        readable_directory(open_directory_at(parent, name, LinkPolicy::FollowNoLinks));
    if (::fstat(careful.fd(), &status) != 0) fail_opening_listing(errno);
    return careful;
}

}  // namespace

// Opens the subdirectory `name` of `parent`, following no link, and lists it. The listing is
// read from the descriptor just opened, which the directory then keeps as its own: every
// descriptor made or closed costs a turn at the lock of the process's descriptor table, which
// all the jobs share.
TreeWalk::Listed TreeWalk::list_below(const std::shared_ptr<const WalkedDirectory>& parent,
                                      const std::string& name, dev_t start_device, bool cross) {
    Listed listed;
    try {
        struct stat status;
        FileHandle readable = open_subdirectory(parent->open().fd(), name, status);
        if (cross || status.st_dev == start_device) {
            try {
                listed.listing.emplace(readable);
            } catch (const FatalError& error) {
                listed.list_failure.emplace(error);
            } catch (const std::bad_alloc&) {
                listed.list_failure.emplace(FatalError(Error::OutOfMemory, kSites.walk_memory));
            }
        }
        listed.directory =
            std::make_shared<const WalkedDirectory>(parent, name, std::move(readable), status);
    } catch (const FatalError& error) {
        // Swapped for a link or a file since it was listed, or not ours to enter.
        listed.open_failure.emplace(error);
    } catch (const std::bad_alloc&) {
        listed.open_failure.emplace(FatalError(Error::OutOfMemory, kSites.walk_memory));
    }
    return listed;
}

// Plans the listings of the next subdirectories of the two innermost levels, up to
// kListedAhead at once.
void TreeWalk::plan_ahead() {
    if (ahead_ == nullptr) return;
    const std::size_t levels = levels_.size();
    for (std::size_t l = levels; l > 0 && l + 2 > levels && planned_ < kListedAhead; --l) {
        Level& level = levels_[l - 1];
        if (level.depth + 1 > kDeepestLevel) continue;
        const std::size_t entries = level.listing.entries.size();
        level.planned_from = std::max(level.planned_from, level.next);
        while (level.planned_from < entries && planned_ < kListedAhead) {
            const std::size_t entry = level.planned_from++;
            const Listing::Entry& e = level.listing.entries[entry];
            if (e.type != DT_DIR) continue;
            auto task = std::make_shared<WalkAhead::Task>();
            task->parent = level.directory;
            task->name = level.listing.name(e);
            task->entry = entry;
            task->start_device = start_device_;
            task->cross = rules_.cross_file_systems;
            level.planned.push_back(task);
            ++planned_;
            ahead_->plan(std::move(task));
        }
    }
}

bool TreeWalk::takes_file(std::string_view name, const WalkRules& rules) {
    return rules.filter.takes(name) && !is_replacement_name(name) &&
           (rules.with_backups || backup_ending(name, rules.backup_suffix).empty());
}

bool TreeWalk::next(BatchItem& item) {
    item = BatchItem();
    if (start_.fd() >= 0 && start(item)) return true;
    while (!levels_.empty()) {
        const WalkedDirectory* walked = levels_.back().directory.get();
        try {
            plan_ahead();
            Level& level = levels_.back();
            if (level.next == level.listing.entries.size()) {
                levels_.pop_back();
                continue;
            }
            if (look_at(level.next++, item)) return true;
        } catch (const std::bad_alloc&) {
            if (fail_walking(walked, item)) return true;
        }
    }
    return false;
}

// Memory ran out while `directory` was walked: it fails under its name, the rest of it left,
// and the walk goes on beside it; or, where its level was let go as its last subdirectory was
// entered, that subdirectory fails. The item is made without memory.
bool TreeWalk::fail_walking(const WalkedDirectory* directory, BatchItem& item) {
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
        if (level->directory.get() != directory) continue;
        std::shared_ptr<const WalkedDirectory> failed = level->directory;
        for (auto gone = std::next(level).base(); gone != levels_.end(); ++gone) {
            planned_ -= gone->planned.size() - gone->entered;
        }
        levels_.erase(std::next(level).base(), levels_.end());
        item = BatchItem();
        item.fail_for_memory();
        item.directory_device = failed->device();
        item.directory_inode = failed->inode();
        item.directory = std::move(failed);
        return true;
    }
    if (item.directory == nullptr || item.name.empty()) return false;
    item.fail_for_memory();
    item.shown_as_directory = true;
    return true;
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
    } catch (const std::bad_alloc&) {
        start_ = FileHandle();
        item.fail_for_memory();
        item.name = start_shown_;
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
                     BatchItem& failure, Listed* listed) {
    const std::pair<dev_t, ino_t> identity{directory->device(), directory->inode()};
    if (taken_.directories.count(identity) != 0) return false;
    if (listed != nullptr && listed->list_failure) {
        listed->list_failure->fill(failure);
        return true;
    }
    try {
        Level level{.directory = directory,
                    .listing = listed != nullptr && listed->listing ? std::move(*listed->listing)
                                                                    : Listing(directory->open()),
                    .depth = depth,
                    .planned = {}};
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
    if (type == DT_DIR) return subdirectory(std::move(item.name), entry, item);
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
bool TreeWalk::subdirectory(std::string name, std::size_t entry, BatchItem& item) {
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
    std::shared_ptr<WalkAhead::Task> task;
    Level& level = levels_.back();
    if (level.entered < level.planned.size() && level.planned[level.entered]->entry == entry) {
        task = std::move(level.planned[level.entered++]);
        --planned_;
        if (level.entered == level.planned.size() || level.entered >= kListedAhead) {
            level.planned.erase(level.planned.begin(),
                                level.planned.begin() + static_cast<std::ptrdiff_t>(level.entered));
            level.entered = 0;
        }
    }
    // Its level is let go before the last subdirectory is entered.
    if (levels_.back().next == levels_.back().listing.entries.size()) levels_.pop_back();
    Listed listed;
    if (task != nullptr) {
        ahead_->finish(*task);
        listed = std::move(*task->listed);
        task.reset();
    } else {
        listed = list_below(parent, name, start_device_, rules_.cross_file_systems);
    }
    if (listed.open_failure) {
        listed.open_failure->fill(item);
        return true;
    }
    if (!rules_.cross_file_systems && listed.directory->device() != start_device_) {
        item.kind = BatchItem::Kind::OtherFileSystem;
        return true;
    }
    return enter(std::move(listed.directory), depth, item, &listed);
}

FileHandle readable_directory(const FileHandle& directory) {
    const int fd = ::openat(directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail_opening_listing(errno);
    return FileHandle(fd);
}

}  // namespace mcidwex
