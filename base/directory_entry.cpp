#include "base/directory_entry.h"

#include <fcntl.h>

#include <cerrno>

#include "base/fatal_error.h"
#include "base/file_errors.h"

namespace mcidwex {
namespace {

// Shares the file replacement's segment: opening the directory is its first step.
constexpr Site kSiteDirectory{0x0205, 0x0010};

}  // namespace

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

FileHandle open_directory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(error_for_open(errno), kSiteDirectory);
    return FileHandle(fd);
}

DirectoryEntry open_directory_entry(const std::string& path) {
    DirectoryEntry entry;
    entry.name = path.substr(path.rfind('/') + 1);
    entry.directory = open_directory(directory_of(path));
    return entry;
}

}  // namespace mcidwex
