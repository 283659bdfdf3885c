#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/file_handle.h"
#include "linux_cli/batch_item.h"
#include "linux_cli/name_filter.h"

namespace mcidwex {

// A walk of a directory tree that nothing can send elsewhere, as chown -R -P and fts's
// physical walk go, streaming items one call at a time, depth first, each directory's entries
// in the order of their bytes.
// Promises: each directory opened relative to its parent, following no link (a directory
// swapped for a link fails instead of leading out); no symbolic link inside followed (a Link
// item); the start's file system kept unless asked; kept in memory only the open levels (each
// listing read whole and sorted) and no item already handed over, a level let go before its
// last subdirectory is entered. Errors are items, as fts reports them: a directory that
// cannot be opened or listed (a listing failing part way, or out of memory, too) and an entry
// that cannot be looked at fail under their names, and the walk goes on beside them.

struct WalkRules {
    const NameFilter& filter;
    std::string_view backup_suffix;
    bool with_backups = false;  // backups (see backup_names.h) are taken too
    bool cross_file_systems = false;
};

// What the walks and names of one batch have taken, so that one directory entry reached
// twice (overlapping starts, a name given that a walk takes too) is taken once: each directory
// a walk listed (its device and inode: it is not walked again), and each regular file given by
// name (its directory's device and inode, and its name there).
struct TakenNames {
    std::set<std::pair<dev_t, ino_t>> directories;
    std::set<std::tuple<dev_t, ino_t, std::string>> named_files;
};

// The deepest level entered, the start being 0: a directory below it is a failure of its own
// (the walk goes on beside it), as no board nests so deep and every level costs a descriptor
// and its name.
inline constexpr std::size_t kDeepestLevel = 4096;

// The subdirectories a walk enters next, opened and listed meanwhile by other jobs, as
// ripgrep's walker lists directories on all its threads: the walk still hands its items over
// in its own order, one at a time, but finds the listings of the directories it enters made
// (or being made, and waits for them, or not yet begun, and makes them itself). The walk
// plans at most kListedAhead at once, each of the two levels innermost, the next in the order
// of the entries; each is held only until the walk enters it. A listing made ahead is the
// same as one made in turn, its failures too (told only when the walk comes to it). Shared by
// the walks of one batch, one after the other; safe to use from several jobs at once.
class WalkAhead {
  public:
    WalkAhead();
    ~WalkAhead();
    WalkAhead(const WalkAhead&) = delete;
    WalkAhead& operator=(const WalkAhead&) = delete;

    // Whether a listing waits for a job (takes no lock).
    bool wanted() const { return waiting_count_.load(std::memory_order_relaxed) > 0; }
    // Opens and lists one directory that waits; false when none did. Throws nothing: a
    // listing it fails to make is left for the walk to make.
    bool list_one() noexcept;

  private:
    friend class TreeWalk;
    struct Task;
    void plan(std::shared_ptr<Task> task);
    // The task's listing, made here when no job began it.
    void finish(Task& task);
    void forget_waiting();

    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<Task>> waiting_;
    std::atomic<std::size_t> waiting_count_{0};
};

// Listings planned ahead at once: enough to keep many jobs in directories of a few files
// each, few enough that their descriptors stay among the directories kept open.
inline constexpr std::size_t kListedAhead = 32;

class TreeWalk {
  public:
    // A walk of what lies below the open directory `start`, its names shown below `shown`;
    // with `ahead`, its next subdirectories are listed by other jobs meanwhile.
    TreeWalk(FileHandle start, std::string shown, const WalkRules& rules, TakenNames& taken,
             WalkAhead* ahead = nullptr);
    ~TreeWalk();
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // The next item; false when the walk is over.
    bool next(BatchItem& item);

    // Whether a walk takes a regular file of this name as a file to work on.
    static bool takes_file(std::string_view name, const WalkRules& rules);

  private:
    friend class WalkAhead;
    struct Listing;
    struct Level;
    struct Listed;
    static Listed list_below(const std::shared_ptr<const WalkedDirectory>& parent,
                             const std::string& name, dev_t start_device, bool cross);
    bool start(BatchItem& item);
    bool enter(std::shared_ptr<const WalkedDirectory> directory, std::size_t depth,
               BatchItem& failure, Listed* listed = nullptr);
    bool look_at(std::size_t entry, BatchItem& item);
    bool fail_walking(const WalkedDirectory* directory, BatchItem& item);
    bool subdirectory(std::string name, std::size_t entry, BatchItem& item);
    void plan_ahead();

    FileHandle start_;
    std::string start_shown_;
    const WalkRules& rules_;
    TakenNames& taken_;
    dev_t start_device_ = 0;
    // Levels still to be listed, the innermost last: the walk keeps no call per level.
    std::vector<Level> levels_;
    WalkAhead* ahead_;
    std::size_t planned_ = 0;  // listings planned ahead and not entered yet
};

// The same directory opened for listing (the resolver's are O_PATH).
FileHandle readable_directory(const FileHandle& directory);

}  // namespace mcidwex
