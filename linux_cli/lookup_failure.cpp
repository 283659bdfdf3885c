#include "linux_cli/lookup_failure.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/directory_entry.h"
#include "base/file_errors.h"
#include "linux_cli/error_segment.h"

namespace mcidwex {
namespace {

// The same site as the file survey's own lookup: the user sees one failure either way.
constexpr Site kSiteLookup{kLinuxSegment, 0x0010};

}  // namespace

void fail_lookup(const std::string& path, int err) {
    if (err == ENOENT) {
        struct stat directory;
        const bool directory_exists =
            ::stat(directory_of(path).c_str(), &directory) == 0 && S_ISDIR(directory.st_mode);
        fail(directory_exists ? Error::FileNotFound : Error::PathNotFound, kSiteLookup);
    }
    fail(error_for_open(err), kSiteLookup);
}

}  // namespace mcidwex
