// The sticky rule as a table: who runs (root, the file's owner, the directory's owner,
// another user) × whose entry (the file's owner's, the directory's owner's, another user's,
// root's) × sticky or not.
#include "base/sticky_rule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace mcidwex {
namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kFileOwner = 1001;
constexpr uid_t kDirectoryOwner = 1002;
constexpr uid_t kOther = 1003;

TEST(StickyRule, WhoMayReplaceTheFileAndRemoveWhichEntry) {
    struct Case {
        uid_t user;
        bool may_replace_file;
        // The entries of: the file's owner, the directory's owner, another user, root.
        bool removable[4];
    };
    const Case cases[] = {
        {kRoot, true, {true, true, false, false}},
        {kFileOwner, true, {true, false, false, false}},
        {kDirectoryOwner, true, {true, true, false, false}},
        {kOther, false, {false, false, false, false}},
    };
    const uid_t entry_owners[4] = {kFileOwner, kDirectoryOwner, kOther, kRoot};
    const StickyRule sticky(S_IFDIR | S_ISVTX | 0777, kDirectoryOwner, kFileOwner);
    const StickyRule plain(S_IFDIR | 0777, kDirectoryOwner, kFileOwner);
    EXPECT_TRUE(sticky.sticky());
    EXPECT_FALSE(plain.sticky());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "user " << c.user);
        EXPECT_EQ(sticky.may_replace_file(c.user), c.may_replace_file);
        EXPECT_TRUE(plain.may_replace_file(c.user));
        for (int e = 0; e < 4; ++e) {
            SCOPED_TRACE(::testing::Message() << "entry of " << entry_owners[e]);
            EXPECT_EQ(sticky.removable(c.user, entry_owners[e]), c.removable[e]);
            EXPECT_TRUE(plain.removable(c.user, entry_owners[e]));
        }
    }
}

// A directory that root owns (/tmp): its owner's entries are root's, which root may remove.
TEST(StickyRule, InADirectoryOfRootRootsEntriesAreTheDirectoryOwners) {
    const StickyRule tmp(S_IFDIR | S_ISVTX | 01777, kRoot, kFileOwner);
    EXPECT_TRUE(tmp.removable(kRoot, kRoot));
    EXPECT_TRUE(tmp.removable(kFileOwner, kFileOwner));
    EXPECT_FALSE(tmp.removable(kFileOwner, kRoot));
    EXPECT_FALSE(tmp.removable(kRoot, kOther));
    EXPECT_FALSE(tmp.may_replace_file(kOther));
}

}  // namespace
}  // namespace mcidwex
