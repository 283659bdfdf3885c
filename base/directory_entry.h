#pragma once

#include <string>

#include "base/file_handle.h"

namespace mcidwex {

// A file's directory, opened once so that everything done to the file afterwards happens in
// that very directory, and the file's name in it.
struct DirectoryEntry {
    FileHandle directory;
    std::string name;
    // The name is one of /proc's links to what a process has open (/dev/stdin leads to
    // /proc/self/fd/0), which only the kernel can follow: it is opened following it.
    bool kernel_follows = false;
};

// The directory a Linux path names its last part in, reached as path_resolution.h tells
// (symbolic links on the way followed only when root or the running user owns them), and the
// last part's name, a link there kept as it is.
DirectoryEntry open_directory_entry(const std::string& path);

}  // namespace mcidwex
