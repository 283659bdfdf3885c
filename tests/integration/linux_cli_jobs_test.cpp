// -j: a system that refuses more threads (a task limit) does not end the run: it goes on with
// the threads it has, at least the one that started it, and prints what a -j 1 run prints.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex::testing {
namespace {

// A user of its own: the task limit counts every thread of the user, and no other test runs
// as this one.
constexpr int kLimitedUser = 65531;

TEST(LinuxJobs, ThreadsTheSystemRefusesLeaveTheWorkToThoseStarted) {
    if (!can_drop_privileges()) {
        GTEST_SKIP() << "a task limit binds only a user who is not root, and only root can "
                        "start a run as another user: "
                     << why_privileges_cannot_be_dropped();
    }
    for (const char* tasks : {"1", "3"}) {
        SCOPED_TRACE(tasks);
        TempDir dir;
        ASSERT_EQ(::chown(dir.path().c_str(), kLimitedUser, kLimitedUser), 0);
        for (int i = 0; i < 12; ++i) {
            const std::string name = "f" + std::to_string(i) + ".ans";
            dir.write(name, screen_with_codes(i));
            ASSERT_EQ(::chown((dir / name).c_str(), kLimitedUser, kLimitedUser), 0);
        }
        dir.write("f5.ans", std::string("binary\0text", 11));
        ASSERT_EQ(::chown((dir / "f5.ans").c_str(), kLimitedUser, kLimitedUser), 0);
        std::vector<std::string> args = {"-i", "-v", "-j", "200"};
        for (int i = 0; i < 12; ++i) args.push_back("f" + std::to_string(i) + ".ans");
        const CapturedRun run =
            run_captured(args, {.cwd = dir.path(),
                                .uid = kLimitedUser,
                                .wrapper = {"prlimit", std::string("--nproc=") + tasks, "--"}});
        EXPECT_EQ(run.status.code, 0) << run.err;
        for (int i = 0; i < 12; ++i) {
            const std::string name = "f" + std::to_string(i) + ".ans";
            if (i == 5) continue;
            EXPECT_EQ(dir.read(name), converted(screen_with_codes(i))) << name;
        }
        TempDir again;
        for (int i = 0; i < 12; ++i) {
            again.write("f" + std::to_string(i) + ".ans", screen_with_codes(i));
        }
        again.write("f5.ans", std::string("binary\0text", 11));
        args[3] = "1";
        EXPECT_EQ(run.err, run_captured(args, {.cwd = again.path()}).err);
    }
}

}  // namespace
}  // namespace mcidwex::testing
