// The access list copy: the new file ends with exactly the original's list, also where it
// took another from its directory's default, and with none where the original has none.
#include "base/access_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "tests/support/access_list.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex {
namespace {

constexpr Site kRead{0x0999, 0x0010};
constexpr Site kWrite{0x0999, 0x0020};
constexpr const char* kAccess = "system.posix_acl_access";

std::optional<std::string> list_of(const std::string& path) {
    char bytes[512];
    const ssize_t got = ::getxattr(path.c_str(), kAccess, bytes, sizeof bytes);
    if (got < 0) return std::nullopt;
    return std::string(bytes, static_cast<std::size_t>(got));
}

TEST(AccessList, TheNewFileHasTheOriginalsListAndNoOther) {
    const std::string list = testing::access_list_for(testing::kNobody);
    const std::string other = testing::access_list_for(testing::kNobody - 1);
    // Whether the original has a list, and whether the new file has one already (as one
    // made in a directory with a default list has).
    for (const bool original_has_one : {true, false}) {
        for (const bool new_has_one : {true, false}) {
            SCOPED_TRACE(::testing::Message() << original_has_one << new_has_one);
            testing::TempDir dir;
            dir.write("original", "o");
            dir.write("new", "n");
            if (original_has_one &&
                ::setxattr((dir / "original").c_str(), kAccess, list.data(), list.size(), 0) != 0) {
                GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
            }
            if (new_has_one) {
                ASSERT_EQ(::setxattr((dir / "new").c_str(), kAccess, other.data(), other.size(), 0),
                          0);
            }
            const int from = ::open((dir / "original").c_str(), O_RDONLY | O_CLOEXEC);
            const int to = ::open((dir / "new").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(from, 0);
            ASSERT_GE(to, 0);
            copy_access_list(from, to, kRead, kWrite);
            ::close(from);
            ::close(to);
            EXPECT_EQ(list_of(dir / "new"), original_has_one ? std::optional(list) : std::nullopt);
            EXPECT_EQ(list_of(dir / "original"),
                      original_has_one ? std::optional(list) : std::nullopt);
        }
    }
}

TEST(AccessList, AListThatCannotBeReadOrGivenFailsAtItsSite) {
    testing::TempDir dir;
    dir.write("original", "o");
    const int file = ::open((dir / "original").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const auto site_of_failure = [](int from, int to) {
        try {
            copy_access_list(from, to, kRead, kWrite);
        } catch (const FatalError& error) {
            return error.site().offset;
        }
        return std::uint16_t{0};
    };
    EXPECT_EQ(site_of_failure(-1, file), kRead.offset);
    EXPECT_EQ(site_of_failure(file, -1), kWrite.offset);
    ::close(file);
}

}  // namespace
}  // namespace mcidwex
