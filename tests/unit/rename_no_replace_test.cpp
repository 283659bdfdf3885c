// The rename that never replaces: a free name is taken, an existing entry of any kind is
// refused with EEXIST and both entries stay as they were.
#include "base/rename_no_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace mcidwex {
namespace {

using Snapshot = std::map<std::string, std::string>;

TEST(RenameNoReplace, RefusesAnyExistingTargetAndLeavesBoth) {
    struct Case {
        const char* what;
        // Runs after "from" is written, which the hard link case relies on.
        std::function<void(const testing::TempDir&)> make_target;
    };
    // The dangling link is there because a check that follows links, such as stat, would take its
    // name for free.
    const Case cases[] = {
        {"a file", [](const testing::TempDir& d) { d.write("to", "older"); }},
        {"an empty file", [](const testing::TempDir& d) { d.write("to", ""); }},
        {"a directory",
         [](const testing::TempDir& d) { ASSERT_EQ(::mkdir((d / "to").c_str(), 0700), 0); }},
        {"a dangling symbolic link",
         [](const testing::TempDir& d) { ASSERT_EQ(::symlink("nowhere", (d / "to").c_str()), 0); }},
        {"a link to the file itself",
         [](const testing::TempDir& d) {
             // A plain rename between two links to the same file does nothing and reports success,
             // so this case shows that the name itself is refused.
             ASSERT_EQ(::link((d / "from").c_str(), (d / "to").c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        dir.write("from", "new");
        c.make_target(dir);
        const Snapshot before = dir.snapshot();
        const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Cleared so that the EEXIST below can only come from this call.
        errno = 0;
        EXPECT_FALSE(rename_no_replace(fd, "from", "to"));
        EXPECT_EQ(errno, EEXIST);
        ::close(fd);
        // The snapshot covers both names, so a lost source shows up as well as a changed target.
        EXPECT_EQ(dir.snapshot(), before);
    }
}

TEST(RenameNoReplace, TakesAFreeNameAndFailsForAMissingOne) {
    testing::TempDir dir;
    dir.write("from", "new");
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(rename_no_replace(fd, "from", "to"));
    EXPECT_EQ(dir.snapshot(), (Snapshot{{"to", "new"}}));
    errno = 0;
    // The first rename has used up "from", and "other" is free, so the missing source is the only
    // reason left to fail.
    EXPECT_FALSE(rename_no_replace(fd, "from", "other"));
    EXPECT_EQ(errno, ENOENT);
    ::close(fd);
    // The failed call must neither create "other" nor touch the file renamed before.
    EXPECT_EQ(dir.snapshot(), (Snapshot{{"to", "new"}}));
}

}  // namespace
}  // namespace mcidwex
