// The dry run's look: what it tells of a directory is what the directory is, a look that
// fails keeps the system's error and asks nothing more, and the owner and group foreseen
// follow the kernel's rule for the user who runs.
#include "base/replacement_foresight.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/temp_dir.h"

namespace mcidwex {
namespace {

TEST(ReplacementForesight, TheLookIsTheDirectorysStatus) {
    testing::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 02750), 0);
    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const DirectoryLook& look : {look_at_directory(fd), look_at_directory_status(fd)}) {
        EXPECT_EQ(look.status_error, 0);
        EXPECT_EQ(look.status.stx_mode, st.st_mode);
        EXPECT_EQ(look.status.stx_uid, st.st_uid);
        EXPECT_EQ(look.status.stx_gid, st.st_gid);
        EXPECT_FALSE(look.append_only_or_immutable);
        EXPECT_EQ(look.entry_error, 0);
    }
    ::close(fd);
}

TEST(ReplacementForesight, AFailedLookKeepsTheErrorAndAsksNoMore) {
    const DirectoryLook look = look_at_directory(-1);
    EXPECT_EQ(look.status_error, EBADF);
    EXPECT_EQ(look.entry_error, 0);
    EXPECT_FALSE(look.append_only_or_immutable);
}

TEST(ReplacementForesight, RootKeepsAnyOwnerAndGroupAnotherUserOnlyHisOwnOwner) {
    struct statx directory {};
    directory.stx_mode = S_IFDIR | 0755;
    struct stat own {};
    own.st_uid = ::geteuid();
    own.st_gid = ::getegid();
    struct stat others {};
    others.st_uid = own.st_uid + 1;
    others.st_gid = own.st_gid;
    const OwnershipForeseen for_own = foresee_ownership(own, directory);
    const OwnershipForeseen for_others = foresee_ownership(others, directory);
    EXPECT_TRUE(for_own.owner_kept);
    EXPECT_TRUE(for_own.group_kept);
    EXPECT_EQ(for_others.owner_kept, ::geteuid() == 0);
    EXPECT_TRUE(for_others.group_kept);
}

}  // namespace
}  // namespace mcidwex
