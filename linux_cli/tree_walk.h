#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/file_handle.h"
#include "linux_cli/batch_item.h"
#include "linux_cli/name_filter.h"

namespace mcidwex {

// A walk of a directory tree that nothing can send elsewhere, as chown -R -P and fts's
// physical walk go: each directory is opened relative to its parent's descriptor, as
// path_resolution.h opens a name with LinkPolicy::FollowNoLinks, so a directory swapped for a
// symbolic link meanwhile fails to open instead of leading out of the tree; no symbolic link
// inside the tree is followed (it becomes a Link item); the walk stays on the start's file
// system unless asked. Depth first, each directory's entries in the order of their bytes, so
// two runs list alike. The walk is a loop over a stack of levels, never a call per level.
// Errors are items, as fts reports a directory it cannot read: a directory that cannot be
// opened or listed (a listing that fails part way included) and an entry that cannot be
// looked at fail under their names, in the system's words, and the walk goes on beside them.

struct WalkRules {
    const NameFilter& filter;
    std::string_view backup_suffix;
    bool with_backups = false;  // backups (see backup_names.h) are taken too
    bool cross_file_systems = false;
};

// The deepest level entered, the start being 0: a directory below it is a failure of its own
// (the walk goes on beside it), as no board nests so deep and every level costs a descriptor
// and its path.
inline constexpr std::size_t kDeepestLevel = 4096;

// Appends what lies below the open directory `start`, its names shown below `shown`.
void walk_tree(FileHandle start, const std::string& shown, const WalkRules& rules,
               std::vector<BatchItem>& items);

// The same directory opened for listing (the resolver's are O_PATH).
FileHandle readable_directory(const FileHandle& directory);

}  // namespace mcidwex
