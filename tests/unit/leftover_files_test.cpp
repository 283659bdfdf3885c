// The leftovers listing: every file of a replacement's own kind in the directory, sorted by
// its bytes, but none that a replacement of this process holds, and nothing else.
#include "base/leftover_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/fresh_name.h"
#include "tests/support/temp_dir.h"

namespace mcidwex {
namespace {

using Names = std::vector<std::string>;

TEST(LeftoverFiles, ListsTheReplacementsFilesThatNoReplacementHolds) {
    testing::TempDir dir;
    for (const char* name : {".mcidwex-ffffffff.tmp", "menu.ans", ".mcidwex-00000000.part",
                             "menu.bak", ".mcidwex", "x.mcidwex-00000001.tmp"}) {
        dir.write(name, "");
    }
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string held;
    {
        FreshNames names;
        held = names.draw();
        dir.write(held, "in progress");
        EXPECT_EQ(leftover_files(fd), (Names{".mcidwex-00000000.part", ".mcidwex-ffffffff.tmp"}));
    }
    Names all{".mcidwex-00000000.part", ".mcidwex-ffffffff.tmp", held};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(leftover_files(fd), all);
    ::close(fd);
}

TEST(LeftoverFiles, ADirectoryThatCannotBeListedHasNone) {
    EXPECT_EQ(leftover_files(-1), Names{});
}

}  // namespace
}  // namespace mcidwex
