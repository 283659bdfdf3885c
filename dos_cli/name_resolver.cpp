#include "dos_cli/name_resolver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/fatal_error.h"
#include "dos_cli/name_check.h"

namespace mcidwex {
namespace {

constexpr std::uint16_t kSegment = 0x0104;
constexpr Site kSiteMissingDirectory{kSegment, 0x0010};
constexpr Site kSiteUnsearchable{kSegment, 0x0020};
constexpr Site kSiteNotADirectory{kSegment, 0x0030};
constexpr Site kSiteTooLong{kSegment, 0x0040};

char fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::string join(const std::string& directory, std::string_view part) {
    std::string path = directory;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(part);
    return path;
}

enum class Lookup { Found, Missing, Unsearchable, NotADirectory, TooLong };

// The entry of the open directory that the part names; `found` gets its spelling.
Lookup look_up_in(int directory, std::string_view part, std::string& found) {
    struct stat st;
    const std::string exact(part);
    if (::fstatat(directory, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        found = exact;
        return Lookup::Found;
    }
    if (errno == EACCES) return Lookup::Unsearchable;
    if (errno == ENOTDIR) return Lookup::NotADirectory;
    if (errno == ENAMETOOLONG) return Lookup::TooLong;
    if (errno != ENOENT) return Lookup::Missing;
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return errno == EACCES ? Lookup::Unsearchable : Lookup::Missing;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return Lookup::Missing;
    }
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view candidate = entry->d_name;
        if (!equal_ignoring_case(candidate, part)) continue;
        if (!best || candidate < *best) best = std::string(candidate);
    }
    ::closedir(dir);
    if (!best) return Lookup::Missing;
    found = *best;
    return Lookup::Found;
}

Lookup look_up(const std::string& directory, std::string_view part, std::string& found) {
    const int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES) return Lookup::Unsearchable;
        if (errno == ENOTDIR) return Lookup::NotADirectory;
        if (errno == ENAMETOOLONG) return Lookup::TooLong;
        return Lookup::Missing;
    }
    const Lookup lookup = look_up_in(fd, part, found);
    ::close(fd);
    return lookup;
}

void fail_for(Lookup lookup) {
    if (lookup == Lookup::Unsearchable) fail(Error::PathFileAccessError, kSiteUnsearchable);
    if (lookup == Lookup::NotADirectory) fail(Error::PathNotFound, kSiteNotADirectory);
    // A path longer than Linux takes.
    if (lookup == Lookup::TooLong) fail(Error::BadFileName, kSiteTooLong);
}

}  // namespace

ResolvedName resolve_name(std::string_view name) {
    std::string directory;
    if (!name.empty() && is_separator(name.front())) {
        directory = "/";
        name.remove_prefix(1);
    }
    for (;;) {
        std::size_t end = 0;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = name.substr(0, end);
        const bool last = end == name.size();
        std::string spelling;
        const Lookup lookup = look_up(directory, part, spelling);
        fail_for(lookup);
        if (last) {
            const bool found = lookup == Lookup::Found;
            return ResolvedName{join(directory, found ? spelling : std::string(part)), found,
                                join(directory, part)};
        }
        if (lookup == Lookup::Missing) fail(Error::PathNotFound, kSiteMissingDirectory);
        directory = join(directory, spelling);
        name.remove_prefix(end + 1);
    }
}

std::optional<std::string> spelling_in_directory(int directory, std::string_view part) {
    std::string spelling;
    const Lookup lookup = look_up_in(directory, part, spelling);
    fail_for(lookup);
    if (lookup != Lookup::Found) return std::nullopt;
    return spelling;
}

}  // namespace mcidwex
