#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/directory_entry.h"

namespace mcidwex {

// Where a checked file name leads on this file system. Both "\" and "/" separate parts, and each
// part is looked up as the original platform did, ignoring ASCII case: the exact spelling first,
// else the one entry that matches ignoring case; of several such entries the one that sorts
// first byte by byte. A last part that matches nothing keeps its typed spelling, for creating.
// Each directory is opened relative to the one before it, a symbolic link on the way followed
// only as path_resolution.h allows, and a spelling other than the one typed never leads to a
// symbolic link: such an entry is not taken for the part.
struct ResolvedName {
    DirectoryEntry entry;  // the last part's directory, opened, and its spelling there
    std::string path;      // the same as one path, as found
    bool exists = false;   // whether the last part names an existing entry
    // The last part names an existing entry under a spelling other than the one typed.
    bool other_spelling = false;
    // The last part matches only a symbolic link of another spelling (a link the user never
    // named), which is not taken: not found as an input, refused as an output.
    bool other_spelling_is_link = false;
};

// Ends the run with "Path not found" when a directory on the way does not exist, with
// "Path/File access error" when one cannot be searched or is a link not to be followed, and
// with "Bad file name" when the path is longer than Linux takes.
ResolvedName resolve_name(std::string_view name);

// The spelling of the entry that `part` names in an open directory, looked up the same way;
// none when there is no such entry.
std::optional<std::string> spelling_in_directory(int directory, std::string_view part);

// Whether the open directory holds an entry that is `name` in another case.
bool holds_other_spelling(int directory, std::string_view name);

}  // namespace mcidwex
