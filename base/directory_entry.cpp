/*
 * Opens a path's parent directory by handing the path resolver fixed choices.
 */
#include "base/directory_entry.h"

#include "base/path_resolution.h"

namespace mcidwex {

DirectoryEntry open_directory_entry(const std::string& path) {
    return resolve_path(path, LinkPolicy::FollowOwnedLinks, LastPart::Kept);
}

}  // namespace mcidwex
