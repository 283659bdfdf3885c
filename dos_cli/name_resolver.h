#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mcidwex {

// Where a checked file name leads on this file system. Both "\" and "/" separate parts, and each
// part is looked up as the original platform did, ignoring ASCII case: the exact spelling first,
// else the one entry that matches ignoring case; of several such entries the one that sorts
// first byte by byte. A last part that matches nothing keeps its typed spelling, for creating.
struct ResolvedName {
    std::string path;        // for the system calls
    bool exists = false;     // whether the last part names an existing entry
    std::string typed_path;  // the found directories with the last part as typed
};

// Ends the run with "Path not found" when a directory on the way does not exist, with
// "Path/File access error" when one cannot be searched, and with "Bad file name" when the path
// is longer than Linux takes.
ResolvedName resolve_name(std::string_view name);

// The spelling of the entry that `part` names in an open directory, looked up the same way;
// none when there is no such entry.
std::optional<std::string> spelling_in_directory(int directory, std::string_view part);

}  // namespace mcidwex
