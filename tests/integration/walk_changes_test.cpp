// -r while the tree changes: a directory swapped for a link just before the walk opens it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/fault_injection/fault_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

const std::string kScreen = screen_with_codes(4, 2);

// The owner of the tree exchanges a directory of it for a link to a directory outside, after
// the walk listed its parent and just before it opens the directory: the walk meets the link,
// refuses it, and touches nothing outside. Held there by the fault-injection library.
TEST(LinuxTree, ADirectorySwappedForALinkDuringTheWalkLeadsNowhereElse) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    const auto make = [](const TempDir& dir) {
        for (const char* d : {"board", "board/zzz", "system"}) {
            ASSERT_EQ(::mkdir((dir / d).c_str(), 0755), 0);
        }
        dir.write("board/a.ans", kScreen);
        dir.write("board/zzz/menu.ans", kScreen);
        dir.write("system/menu.ans", "@includedir /etc/sudoers.d");
        ASSERT_EQ(::symlink("../system", (dir / "board/link").c_str()), 0);
    };
    const std::vector<std::string> args = {"-i", "-r", "board"};
    // The first call that names zzz: the walk opening it.
    std::optional<long> at;
    {
        TempDir dir;
        make(dir);
        FaultInjector injector;
        const FaultRun run = injector.run(args, {.cwd = dir.path()}, 0, InjectedError::Io);
        for (std::size_t i = 0; i < run.calls.size() && !at; ++i) {
            if (run.calls[i].find("zzz") != std::string::npos) at = static_cast<long>(i + 1);
        }
    }
    ASSERT_TRUE(at.has_value());
    TempDir dir;
    make(dir);
    FaultInjector injector;
    const FaultRun run = injector.run_pausing(args, {.cwd = dir.path()}, *at, [&](pid_t) {
        ASSERT_EQ(::renameat2(AT_FDCWD, (dir / "board/zzz").c_str(), AT_FDCWD,
                              (dir / "board/link").c_str(), RENAME_EXCHANGE),
                  0);
    });
    EXPECT_EQ(run.result.status.code, 75) << run.result.err;
    EXPECT_TRUE(run.result.err.starts_with("mcidwex: board/zzz/: ")) << run.result.err;
    EXPECT_EQ(dir.read("system/menu.ans"), "@includedir /etc/sudoers.d");
    EXPECT_FALSE(dir.exists("system/menu.ans.bak"));
    // The directory the walk did not enter, now under the link's old name, as it was; the
    // rest of the tree converted.
    EXPECT_EQ(dir.read("board/link/menu.ans"), kScreen);
    EXPECT_EQ(dir.read("board/a.ans"), converted(kScreen));
}

}  // namespace
}  // namespace mcidwex::testing
