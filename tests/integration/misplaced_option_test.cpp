// The DOS command line refuses a later word that begins with "-" (an option typed after a
// name, or "-"), before its banner and before anything is touched.
#include <gtest/gtest.h>

#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

TEST(MisplacedOption, IsRefusedWithTheUsageErrorAndChangesNothing) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"a.ans", "--check"}, "--check"}, {{"a.ans", "-v"}, "-v"}, {{"a.ans", "-"}, "-"},
        {{"a.ans", "b.ans", "-i"}, "-i"},  {{"a.ans", "-?"}, "-?"},
    };
    for (const auto& [args, word] : cases) {
        TempDir dir;
        dir.write("a.ans", "@g");
        const auto before = dir.snapshot();
        const CapturedRun run = run_captured(args, {.cwd = dir.path()});
        const std::string shown = ::testing::PrintToString(args);
        EXPECT_EQ(run.status.code, 2) << shown;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_EQ(run.err, "mcidwex: options go before the file names: '" + word +
                               "'\nTry 'mcidwex --help' for more information.\n")
            << shown;
        EXPECT_EQ(dir.snapshot(), before) << shown;
    }
}

TEST(MisplacedOption, ANameBeginningWithADashIsGivenWithItsDirectory) {
    TempDir dir;
    dir.write("a.ans", "@g");
    const CapturedRun run = run_captured({"a.ans", "./-x"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.out;
    EXPECT_EQ(dir.read("-x"), "%AB");
}

}  // namespace
}  // namespace mcidwex::testing
