/*
 * Walks a DOS-style name one part at a time through open directory handles, turning each typed
 * part into the spelling found on disk. resolve_name loops over the parts, look_up_in settles each
 * one against the current directory, and fail_for ends the run on the outcomes no caller handles
 * itself. Missing and LinkOnly go back to the caller, because a missing directory is an error
 * while a missing last part may be about to be created.
 */
#include "dos_cli/name_resolver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "base/error_sites.h"
#include "base/fatal_error.h"
#include "base/path_resolution.h"
#include "dos_cli/name_check.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::NameLookup& kSites = kErrorSites.name_lookup;

// ASCII only and independent of the locale: bytes above 127 must match exactly.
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

// An empty directory adds no slash, so a relative walk gives "dir", then "dir/MENU.ANS", never a
// path from the root.
std::string join(const std::string& directory, std::string_view part) {
    std::string path = directory;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(part);
    return path;
}

enum class Lookup { Found, Missing, LinkOnly, Unsearchable, NotADirectory, TooLong };

// Some file systems report DT_UNKNOWN; the type is then asked for without following the link.
bool is_link(int directory, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_LNK;
    struct stat st;
    return ::fstatat(directory, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Calls `each` with every entry of the open directory and whether it is a symbolic link.
Lookup list(int directory, const std::function<void(std::string_view, bool)>& each) {
    // `directory` may be an O_PATH handle, which cannot be read; reopening "." gives a readable
    // one with its own position. Once fdopendir succeeds, closedir closes it.
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return errno == EACCES ? Lookup::Unsearchable : Lookup::Missing;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return Lookup::Missing;
    }
    while (const dirent* entry = ::readdir(dir)) each(entry->d_name, is_link(listing, *entry));
    ::closedir(dir);
    return Lookup::Found;
}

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
    // Only a spelling that is not there is worth the scan of the whole directory below.
    if (errno != ENOENT) return Lookup::Missing;
    std::optional<std::string> best;
    bool link_matches = false;
    // readdir gives no fixed order, so keeping the smallest match makes the choice repeatable: for
    // `menu.ans` typed, with Menu.ans and MENU.ANS on disk, MENU.ANS wins because 'E' sorts before
    // 'e'.
    const Lookup listed = list(directory, [&](std::string_view candidate, bool link) {
        if (!equal_ignoring_case(candidate, part)) return;
        if (link) {
            link_matches = true;
        } else if (!best || candidate < *best) {
            best = std::string(candidate);
        }
    });
    if (listed != Lookup::Found) return listed;
    // An entry that is no link wins even when a link matches too.
    if (!best) return link_matches ? Lookup::LinkOnly : Lookup::Missing;
    found = *best;
    return Lookup::Found;
}

void fail_for(Lookup lookup) {
    if (lookup == Lookup::Unsearchable) fail(Error::PathFileAccessError, kSites.unsearchable);
    if (lookup == Lookup::NotADirectory) fail(Error::PathNotFound, kSites.not_a_directory);
    // A path longer than Linux takes.
    if (lookup == Lookup::TooLong) fail(Error::BadFileName, kSites.too_long);
}

FileHandle open_start(const char* where) {
    const int fd = ::open(where, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(Error::PathNotFound, kSites.start);
    return FileHandle(fd);
}

}  // namespace

ResolvedName resolve_name(std::string_view name) {
    std::string path;
    FileHandle directory;
    if (!name.empty() && is_separator(name.front())) {
        path = "/";
        directory = open_start("/");
        name.remove_prefix(1);
    } else {
        directory = open_start(".");
    }
    for (;;) {
        std::size_t end = 0;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = name.substr(0, end);
        const bool last = end == name.size();
        std::string spelling;
        const Lookup lookup = look_up_in(directory.fd(), part, spelling);
        fail_for(lookup);
        if (last) {
            ResolvedName resolved;
            resolved.exists = lookup == Lookup::Found;
            resolved.other_spelling_is_link = lookup == Lookup::LinkOnly;
            // A miss leaves `spelling` empty; restoring the typed part before the comparison keeps
            // other_spelling false for it.
            if (!resolved.exists) spelling = part;
            resolved.other_spelling = spelling != part;
            resolved.path = join(path, spelling);
            resolved.entry = DirectoryEntry{std::move(directory), spelling};
            return resolved;
        }
        if (lookup != Lookup::Found) fail(Error::PathNotFound, kSites.missing_directory);
        directory = open_directory_at(directory.fd(), spelling, LinkPolicy::FollowOwnedLinks);
        path = join(path, spelling);
        // This was not the last part, so a separator stands at `end` and end + 1 stays within the
        // name. A doubled separator makes the next part empty, which matches no entry.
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

// Links count here too, unlike in look_up_in; the exact spelling does not.
bool holds_other_spelling(int directory, std::string_view name) {
    bool found = false;
    list(directory, [&](std::string_view candidate, bool) {
        if (candidate != name && equal_ignoring_case(candidate, name)) found = true;
    });
    return found;
}

}  // namespace mcidwex
