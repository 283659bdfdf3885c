// The usage screen: the redirected bytes, and that such a run touches no file.
#include <gtest/gtest.h>

#include "tests/integration/transcripts.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

// Runs the program with arguments that ask for help and compares its redirected output, byte for
// byte, with the banner followed by this text. The first test also checks that each run leaves its
// directory unchanged; the second shows where the rule ends, as a switch after a file name is
// taken for the output name. The title with its two outer spaces is 24 characters, as many as the
// \xC4 bytes above and below it, so a new title needs new counts.
const std::string kUsage = "\r\n" + std::string(26, ' ') + "\xDA" + std::string(24, '\xC4') +
                           "\xBF\r\n" + std::string(26, ' ') +
                           "\xB3 How To Use This Thing: \xB3\r\n" + std::string(26, ' ') + "\xC0" +
                           std::string(24, '\xC4') +
                           "\xD9\r\n"
                           "\r\n"
                           "  For Quick Help, type:\r\n"
                           "  'MCIDwex -?, MCIDwex /?, or just MCIDwex'\r\n"
                           "\r\n"
                           "  To Convert one file, type:\r\n"
                           "  'MCIDwex [path]FILENAME[.EXT]'\r\n"
                           "  This will Back it up, and convert it.\r\n"
                           "\r\n"
                           "  To Convert one file, with an specified output file, type:\r\n"
                           "  'MCIDwex [path]INPUT[.EXT] [path]OUTPUT[.EXT]'\r\n"
                           "  This will convert The File, and output the new one to OUTPUT.EXT.\r\n"
                           "\r\n";

TEST(UsageScreen, RedirectedBytesAreExactForEveryWayOfAsking) {
    // No argument, a blank one, either switch alone, and a switch followed by more names than an
    // input and an output.
    const std::vector<std::vector<std::string>> asks = {
        {}, {"   "}, {"/?"}, {"-?"}, {"-?", "x", "y", "z"}};
    for (const auto& args : asks) {
        TempDir dir;
        // The last ask names this file, so the snapshot would show it if x were converted.
        dir.write("x", "@g");
        const auto before = dir.snapshot();
        const CapturedRun run = run_captured(args, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, 0);
        EXPECT_EQ(run.out, kBanner + kUsage) << ::testing::PrintToString(args);
        EXPECT_EQ(dir.snapshot(), before);
    }
}

TEST(UsageScreen, AHelpSwitchAfterANameIsTheOutputName) {
    TempDir dir;
    dir.write("in.txt", "@g");
    const CapturedRun run = run_captured({"in.txt", "/?"}, {.cwd = dir.path()});
    EXPECT_NE(run.out.find("    Output to: /?\r\n"), std::string::npos);
    EXPECT_EQ(run.out.find("How To Use"), std::string::npos);
    EXPECT_EQ(run.status.code, 64);  // "?" is a wildcard in the last part of a name
}

}  // namespace
}  // namespace mcidwex::testing
