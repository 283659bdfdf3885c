// Memory running out while a walk lists a directory fails that directory, under its name,
// and the walk goes on beside it: the files of the other directories are converted, those of
// the directory that could not be listed are left as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/captured_run.h"
#include "tests/support/fault_injection/fault_run.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

const std::string kScreen = "@1 Menu\r\n";

// A board whose middle directory holds thousands of long names: its listing alone needs more
// than the memory a run is given below (600 KiB), standard output's buffer and the conversion
// of a small file less.
[[maybe_unused]] void write_board(const TempDir& dir) {
    for (const char* d : {"board", "board/a", "board/big", "board/c"}) {
        ASSERT_EQ(::mkdir((dir / d).c_str(), 0755), 0);
    }
    for (const char* name : {"board/a/x.ans", "board/a/y.ans", "board/c/x.ans", "board/c/y.ans"}) {
        dir.write(name, kScreen);
    }
    const std::string long_name(190, 'x');
    for (int i = 0; i < 3000; ++i) {
        dir.write("board/big/f" + std::to_string(i) + long_name + ".ans", kScreen);
    }
}

TEST(WalkMemory, MemoryRunningOutWhileListingFailsThatDirectoryAndTheWalkGoesOn) {
#ifndef MCIDWEX_FAILING_NEW_LIBRARY
    GTEST_SKIP() << FaultInjector::why_not();
#else
    for (const char* jobs : {"1", "8"}) {
        for (const char* mode : {"-i", "--check"}) {
            SCOPED_TRACE(std::string(mode) + " -j " + jobs);
            TempDir dir;
            write_board(dir);
            const auto before = dir.snapshot();
            const CapturedRun run =
                run_captured({mode, "-q", "-r", "-j", jobs, "board"},
                             {.cwd = dir.path(),
                              .env = {{"LD_PRELOAD", preloadable(MCIDWEX_FAILING_NEW_LIBRARY)},
                                      {"MCIDWEX_FAIL_NEW_ABOVE", "400000"}}});
            EXPECT_EQ(run.status.code, 7);
            EXPECT_EQ(run.err, "mcidwex: board/big/: Out of memory\n");
            auto after = before;
            if (std::string(mode) == "-i") {
                for (const char* name :
                     {"board/a/x.ans", "board/a/y.ans", "board/c/x.ans", "board/c/y.ans"}) {
                    after[name] = reference_convert(kScreen).out;
                    after[std::string(name) + ".bak"] = kScreen;
                }
            }
            EXPECT_EQ(dir.snapshot(), after);
        }
    }
#endif
}

}  // namespace
}  // namespace mcidwex::testing
