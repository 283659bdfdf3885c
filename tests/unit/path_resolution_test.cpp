/*
 * Checks how a path is resolved, starting from an open directory, to the directory that holds its
 * last part and the name of that part. The tests build small trees of files and links in a
 * temporary directory, resolve names there under a link policy and compare directories by inode,
 * so the route taken to them does not matter. Failures are told apart by their error: a refused or
 * endless link is an access error, a missing directory or a file in its place is PathNotFound.
 */
#include "base/path_resolution.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/explained_failure.h"
#include "tests/support/temp_dir.h"

namespace mcidwex {
namespace {

using testing::TempDir;

// The directory an entry was found in, as its inode, and the entry's name there.
struct Found {
    ino_t directory;
    std::string name;
    bool operator==(const Found&) const = default;
};

ino_t inode_of(const std::string& path) {
    // If stat fails, the zeroed structure makes the result 0.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

Found resolve(const TempDir& dir, const std::string& name, LinkPolicy policy, LastPart last) {
    const int start = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const DirectoryEntry entry = resolve_path_at(start, name, policy, last);
    ::close(start);
    // This is read after start is closed, so entry.directory must hold a descriptor of its own.
    struct stat st {};
    ::fstat(entry.directory.fd(), &st);
    return {st.st_ino, entry.name};
}

// The running user's own links (the test's, as root's or a developer's) are followed.
TEST(PathResolution, ResolvesPartByPartFollowingTheRunningUsersOwnLinks) {
    TempDir dir;
    ::mkdir((dir / "srv").c_str(), 0755);
    ::mkdir((dir / "srv/gfiles").c_str(), 0755);
    dir.write("srv/gfiles/menu.ans", "x");
    ::symlink("srv", (dir / "bbs").c_str());
    ::symlink("gfiles/menu.ans", (dir / "srv/menu.lnk").c_str());
    ::symlink((dir / "srv/gfiles").c_str(), (dir / "absolute").c_str());
    const ino_t gfiles = inode_of(dir / "srv/gfiles");
    const ino_t srv = inode_of(dir / "srv");
    struct Case {
        std::string name;
        LastPart last;
        Found found;
    };
    for (const Case& c : {
             // A relative link is resolved from the directory it lies in: menu.lnk in srv points
             // to "gfiles/menu.ans", so Followed ends in srv/gfiles, while Kept stops at the link
             // itself in srv. The last part need not exist, as new.ans shows, and a trailing slash
             // gives the directory itself under the name ".".
             Case{"bbs/gfiles/menu.ans", LastPart::Kept, {gfiles, "menu.ans"}},
             Case{"bbs/menu.lnk", LastPart::Kept, {srv, "menu.lnk"}},
             Case{"bbs/menu.lnk", LastPart::Followed, {gfiles, "menu.ans"}},
             Case{"absolute/new.ans", LastPart::Followed, {gfiles, "new.ans"}},
             Case{"bbs/gfiles/../gfiles//menu.ans", LastPart::Kept, {gfiles, "menu.ans"}},
             Case{"bbs/", LastPart::Kept, {srv, "."}},
         }) {
        EXPECT_EQ(resolve(dir, c.name, LinkPolicy::FollowOwnedLinks, c.last), c.found) << c.name;
    }
}

TEST(PathResolution, RefusesALinkThePolicyDoesNotFollowAndEndlessLinks) {
    TempDir dir;
    ::mkdir((dir / "srv").c_str(), 0755);
    ::symlink("srv", (dir / "bbs").c_str());
    ::symlink("loop", (dir / "loop").c_str());
    try {
        resolve(dir, "bbs/x", LinkPolicy::FollowNoLinks, LastPart::Kept);
        ADD_FAILURE() << "a link followed";
    } catch (const ExplainedFailure& e) {
        EXPECT_EQ(e.error(), Error::PathFileAccessError);
        // The owner named in between depends on who runs the test, so only both ends are compared.
        // The text ends with the link, "bbs", not with the whole path asked for.
        EXPECT_TRUE(e.explanation().starts_with("not following a symbolic link owned by "))
            << e.explanation();
        EXPECT_TRUE(e.explanation().ends_with(": bbs")) << e.explanation();
    }
    // The link points to itself. As the last part it is entered only because of
    // LastPart::Followed; in "loop/x" it stands where a directory is needed.
    for (const std::string name : {"loop", "loop/x"}) {
        try {
            resolve(dir, name, LinkPolicy::FollowOwnedLinks, LastPart::Followed);
            ADD_FAILURE() << name;
        } catch (const FatalError& e) {
            EXPECT_EQ(e.error(), Error::PathFileAccessError) << name;
        }
    }
}

TEST(PathResolution, AMissingDirectoryOrOneThatIsNoneIsPathNotFound) {
    TempDir dir;
    dir.write("file", "x");
    // The trailing slash in "file/" asks for a directory, so a plain file fails there even as the
    // last part.
    for (const std::string name : {"nodir/x", "file/x", "file/"}) {
        try {
            resolve(dir, name, LinkPolicy::FollowOwnedLinks, LastPart::Kept);
            ADD_FAILURE() << name;
        } catch (const FatalError& e) {
            EXPECT_EQ(e.error(), Error::PathNotFound) << name;
        }
    }
    // A missing last part is the caller's to create or to report.
    EXPECT_EQ(resolve(dir, "new", LinkPolicy::FollowOwnedLinks, LastPart::Followed).name, "new");
}

TEST(PathResolution, OpensADirectoryRelativeToItsParent) {
    TempDir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    ::symlink("sub", (dir / "link").c_str());
    dir.write("file", "x");
    const int parent = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The object open_directory_at returns lives to the end of the full expression, so its
    // descriptor is still there for fstat.
    struct stat st {};
    ::fstat(open_directory_at(parent, "sub", LinkPolicy::FollowNoLinks).fd(), &st);
    EXPECT_EQ(st.st_ino, inode_of(dir / "sub"));
    EXPECT_THROW(open_directory_at(parent, "link", LinkPolicy::FollowNoLinks), ExplainedFailure);
    for (const char* name : {"file", "missing"}) {
        try {
            open_directory_at(parent, name, LinkPolicy::FollowOwnedLinks);
            ADD_FAILURE() << name;
        } catch (const FatalError& e) {
            EXPECT_EQ(e.error(), Error::PathNotFound) << name;
        }
    }
    ::close(parent);
}

}  // namespace
}  // namespace mcidwex
