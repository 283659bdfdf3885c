#pragma once

#include <string>
#include <string_view>

#include "base/directory_entry.h"
#include "base/file_handle.h"

namespace mcidwex {

// Resolves a name one part at a time from where it starts, each part opened relative to the
// one before without following a symbolic link; a link met is followed only as the policy allows.
// Promises: a directory another user swaps for a link cannot send the run elsewhere. Failures:
// a link not followed is "Path/File access error" ("not following a symbolic link owned by
// USER: PATH"), as are more than 40 links and a directory that cannot be searched; a directory
// on the way missing or no directory is "Path not found".

enum class LinkPolicy {
    // A link owned by root or by the user running the program (whose own links are as good as
    // the names they typed); not the kernel's protected_symlinks rule, which also trusts the
    // directory's owner: that may be the very user the run must not trust.
    FollowOwnedLinks,
    // No link at all (inside a tree that a walk enters by itself).
    FollowNoLinks,
};

// Whether a link as the name's last part is followed as well (to the entry it leads to, which
// need not exist) or kept as the entry named.
enum class LastPart { Kept, Followed };

// The directory holding the named entry, opened (O_PATH) by the walk, and the entry's name in
// it, to be opened with O_NOFOLLOW (unless kernel_follows): "." for a name ending in "/" or
// naming the start itself. A link of /proc (/proc/self, /dev/stdin's /proc/self/fd/0) that the
// policy follows is followed by the kernel: its target names no file of its own.
DirectoryEntry resolve_path(std::string_view path, LinkPolicy policy, LastPart last);
// The same for a name relative to an open directory (an absolute name starts at "/").
DirectoryEntry resolve_path_at(int start, std::string_view path, LinkPolicy policy, LastPart last);

// Opens (O_PATH) the directory that `name` names in the open directory `parent`, a link there
// followed as the policy allows; "Path not found" when it is missing or no directory.
FileHandle open_directory_at(int parent, std::string_view name, LinkPolicy policy);

}  // namespace mcidwex
