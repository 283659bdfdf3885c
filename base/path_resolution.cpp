#include "base/path_resolution.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "base/error_sites.h"
#include "base/explained_failure.h"
#include "base/file_errors.h"
#include "base/user_name.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::PathResolution& kSites = kErrorSites.path_resolution;

// A link of /proc, such as /proc/self/fd/0: its target ("pipe:[1234]") names no file, only
// the kernel can follow it.
bool on_proc(const FileHandle& link) {
    struct statfs system {};
    return ::fstatfs(link.fd(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// A descriptor limit met is told in the system's words ("Too many open files").
[[noreturn]] void fail_opening(int err, Site site) {
    if (err == EMFILE || err == ENFILE)
        fail_explained(error_for_open(err), site, std::strerror(err));
    fail(error_for_open(err), site);
}

// The kernel's own limit on the links of one name.
constexpr int kMaxLinks = 40;

int open_path(int directory, const char* name, int flags = 0) {
    return ::openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | flags);
}

bool follows(LinkPolicy policy, uid_t owner) {
    return policy == LinkPolicy::FollowOwnedLinks && (owner == 0 || owner == running_user());
}

// The walk through one name: the directory reached, the parts still to go, and the path
// walked so far as the user would write it (for the message about a link).
class Walk {
  public:
    // The start itself is opened only when the name ends in it: a first part is opened
    // relative to it.
    Walk(int start, std::string_view path) : start_(start) { queue(path); }

    DirectoryEntry run(LinkPolicy policy, LastPart last) {
        if (parts_.empty()) return {reached(), ""};
        for (;;) {
            const std::string part = std::move(parts_.front());
            parts_.pop_front();
            const bool is_last = parts_.empty();
            if (is_last && last == LastPart::Kept) return {reached(), part};
            // A directory on the way, as most parts are: opened as one, which no link is.
            if (!is_last) {
                FileHandle directory(open_path(at(), part.c_str(), O_DIRECTORY));
                if (directory.fd() >= 0) {
                    directory_ = std::move(directory);
                    walked_ = shown(part);
                    continue;
                }
            }
            FileHandle entry(open_path(at(), part.c_str()));
            // A missing last part is for the caller to create or to report.
            if (entry.fd() < 0 && is_last) return {reached(), part};
            if (entry.fd() < 0) fail_opening(errno, kSites.part);
            struct stat status;
            if (::fstat(entry.fd(), &status) != 0) fail_opening(errno, kSites.part);
            if (S_ISLNK(status.st_mode)) {
                refuse_unless_followed(status, shown(part), policy);
                if (!on_proc(entry)) {
                    follow(entry, status);
                    continue;
                }
                if (is_last) return {reached(), part, true};
                entry = FileHandle(::openat(at(), part.c_str(), O_PATH | O_CLOEXEC));
                if (entry.fd() < 0 || ::fstat(entry.fd(), &status) != 0) {
                    fail_opening(errno, kSites.part);
                }
            }
            if (is_last) return {reached(), part};
            if (!S_ISDIR(status.st_mode)) fail(Error::PathNotFound, kSites.not_a_directory);
            directory_ = std::move(entry);
            walked_ = shown(part);
        }
    }

  private:
    // The directory reached so far.
    int at() const { return directory_.fd() >= 0 ? directory_.fd() : start_; }

    // The directory reached, the start opened if it is still the start.
    FileHandle reached() {
        if (directory_.fd() < 0) {
            directory_ = FileHandle(open_path(start_, ".", O_DIRECTORY));
            if (directory_.fd() < 0) fail_opening(errno, kSites.start);
        }
        return std::move(directory_);
    }

    // The parts of a name in front of those still to go; an absolute name starts again at "/".
    void queue(std::string_view path) {
        if (path.starts_with('/')) {
            directory_ = FileHandle(open_path(AT_FDCWD, "/", O_DIRECTORY));
            if (directory_.fd() < 0) fail_opening(errno, kSites.start);
            // assign(1, ...): GCC 12 warns falsely (-Wrestrict) of a literal assigned at -O3.
            walked_.assign(1, '/');
        }
        std::deque<std::string> parts;
        std::size_t begin = 0;
        while (begin < path.size()) {
            const std::size_t end = std::min(path.find('/', begin), path.size());
            if (end > begin) parts.emplace_back(path.substr(begin, end - begin));
            begin = end + 1;
        }
        // "dir/" names the directory itself.
        if (path.ends_with('/')) parts.emplace_back(".");
        parts_.insert(parts_.begin(), parts.begin(), parts.end());
    }

    void refuse_unless_followed(const struct stat& status, const std::string& where,
                                LinkPolicy policy) {
        if (!follows(policy, status.st_uid)) {
            fail_explained(Error::PathFileAccessError, kSites.untrusted_link,
                           "not following a symbolic link owned by " + user_name(status.st_uid) +
                               ": " + where);
        }
        if (++links_ > kMaxLinks) fail(error_for_open(ELOOP), kSites.too_many_links);
    }

    // The link's target in front of the parts still to go.
    void follow(const FileHandle& link, const struct stat& status) {
        std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
        const ssize_t length = ::readlinkat(link.fd(), "", target.data(), target.size());
        // A link that was replaced since it was looked at (its length changed) is not used.
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            fail(length < 0 ? error_for_open(errno) : Error::PathFileAccessError, kSites.read_link);
        }
        target.resize(static_cast<std::size_t>(length));
        // An empty target names nothing.
        if (target.empty()) fail(Error::PathNotFound, kSites.read_link);
        queue(target);
    }

    std::string shown(const std::string& part) const {
        if (walked_.empty()) return part;
        return walked_.ends_with('/') ? walked_ + part : walked_ + "/" + part;
    }

    int start_;
    FileHandle directory_;  // none while the walk is at its start
    std::deque<std::string> parts_;
    std::string walked_;
    int links_ = 0;
};

}  // namespace

DirectoryEntry resolve_path_at(int start, std::string_view path, LinkPolicy policy, LastPart last) {
    return Walk(start, path).run(policy, last);
}

DirectoryEntry resolve_path(std::string_view path, LinkPolicy policy, LastPart last) {
    return resolve_path_at(AT_FDCWD, path, policy, last);
}

FileHandle open_directory_at(int parent, std::string_view name, LinkPolicy policy) {
    const DirectoryEntry entry = resolve_path_at(parent, name, policy, LastPart::Followed);
    const int fd =
        open_path(entry.directory.fd(), entry.name.empty() ? "." : entry.name.c_str(), O_DIRECTORY);
    if (fd < 0) {
        if (errno == ENOENT) fail(Error::PathNotFound, kSites.directory);
        fail_opening(errno, kSites.directory);
    }
    return FileHandle(fd);
}

}  // namespace mcidwex
