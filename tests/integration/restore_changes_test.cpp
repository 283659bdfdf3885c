// --restore while the backup is rewritten: held by the fault-injection library while the
// comparison reads the file, the test rewrites the backup it has already converted; the
// restore looks at the backup again on its descriptor before the rename and leaves it alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/fault_injection/fault_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

TEST(RestoreChanges, ABackupRewrittenDuringTheComparisonIsLeftAlone) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    const std::string original = screen_with_codes(1, 2);
    TempDir dir;
    dir.write("notes.ans", converted(original));
    dir.write("notes.ans.bak", original);
    // An old modification time, so that the rewrite shows in it whatever the clock's grain.
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "notes.ans.bak").c_str(), old_times, 0), 0);
    const std::string rewritten = original + "another's lines";
    FaultInjector injector;
    // The comparison reads the file with pread once the backup's conversion has come.
    const FaultRun run = injector.run_pausing_on(
        {"--restore", "notes.ans"}, {.cwd = dir.path()}, "pread", [&](pid_t) {
            std::ofstream backup(dir / "notes.ans.bak", std::ios::app);
            backup << "another's lines";
        });
    EXPECT_EQ(run.result.status.code, 1) << run.result.err;
    EXPECT_EQ(run.result.err,
              "mcidwex: notes.ans: changed while it was looked at, left alone\n"
              "1 file: 0 restored (0 codes), 0 unchanged, 0 skipped, 1 left alone, 0 failed\n");
    EXPECT_EQ(dir.snapshot(),
              (std::map<std::string, std::string>{{"notes.ans", converted(original)},
                                                  {"notes.ans.bak", rewritten}}));
}

}  // namespace
}  // namespace mcidwex::testing
