#pragma once

#include <string>

#include "base/file_handle.h"

namespace mcidwex {

// A file's directory, opened once so that everything done to the file afterwards happens in
// that very directory, and the file's name in it.
struct DirectoryEntry {
    FileHandle directory;
    std::string name;
};
// The directory a Linux path names its last part in ("." for a bare name).
std::string directory_of(const std::string& path);
// "Path not found" and the like when the directory cannot be opened.
FileHandle open_directory(const std::string& path);
DirectoryEntry open_directory_entry(const std::string& path);

}  // namespace mcidwex
