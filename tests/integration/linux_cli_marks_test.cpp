// The marks of --check -v with the text around each code, and --skip-in-word, which leaves the
// codes inside a word as they are.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

// A colour then a code, an address, two codes side by side, a code in an escape sequence and
// a CP437 frame.
const std::string kArt =
    "\x1b[1;31m@gRed\r\n"
    "mail user@Fexample.com\r\n"
    "@c@4 \xc4\xc4@h\x1b[5@g!\r\n";

TEST(LinuxMarks, CheckListsEachCodeWithItsMarkAndTheTextAroundIt) {
    TempDir dir;
    dir.write("art.ans", kArt);
    const CapturedRun run = run_captured({"--check", "-v", "art.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.out,
              "art.ans: 6 codes to convert\n"
              "art.ans:1:8: @g -> %AB: \"?@gRed\"\n"
              "art.ans:2:10: @F -> %AD (inside a word): \"mail user@Fexample.com\"\n"
              // Twelve bytes each side at most: the escape sequence "ESC[5@" shows as one "?".
              "art.ans:3:1: @c -> %BN: \"@c@4 \xe2\x94\x80\xe2\x94\x80@h?g\"\n"
              "art.ans:3:3: @4 -> %CM: \"@c@4 \xe2\x94\x80\xe2\x94\x80@h?g!\"\n"
              "art.ans:3:8: @h -> %BD: \"@c@4 \xe2\x94\x80\xe2\x94\x80@h?g!\"\n"
              "art.ans:3:13: @g -> %AB (inside an escape sequence): "
              "\"@c@4 \xe2\x94\x80\xe2\x94\x80@h?@g!\"\n");
}

// A carriage return inside a line is a control byte like any other: shown as "?", so that the
// quote holds the column's bytes; the one of a CR LF line end is not shown.
TEST(LinuxMarks, ACarriageReturnInsideALineIsShownAsAControlByte) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ab\rcd@gef\rgh\n", "f.ans:1:6: @g -> %AB (inside a word): \"ab?cd@gef?gh\"\n"},
        {"one\r\nx @g\r\n", "f.ans:2:3: @g -> %AB: \"x @g\"\n"},
        {"x @g\r\r\n", "f.ans:1:3: @g -> %AB: \"x @g?\"\n"},
        {"\r@g\r", "f.ans:1:2: @g -> %AB: \"?@g?\"\n"},
        {"12345678901\r@g\r\n", "f.ans:1:13: @g -> %AB: \"12345678901?@g\"\n"},
    };
    for (const auto& [text, listed] : cases) {
        TempDir dir;
        dir.write("f.ans", text);
        const CapturedRun run = run_captured({"--check", "-v", "f.ans"}, {.cwd = dir.path()});
        EXPECT_EQ(run.out, "f.ans: 1 code to convert\n" + listed) << ::testing::PrintToString(text);
    }
}

TEST(LinuxMarks, SkipInWordLeavesTheCodesInsideAWordAndCountsAccordingly) {
    TempDir dir;
    dir.write("art.ans", kArt);
    const std::string expected =
        "\x1b[1;31m%ABRed\r\n"
        "mail user@Fexample.com\r\n"
        "%BN%CM \xc4\xc4%BD\x1b[5%AB!\r\n";
    const CapturedRun stdout_run =
        run_captured({"-c", "--skip-in-word", "art.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(stdout_run.out, expected);
    const CapturedRun check =
        run_captured({"--check", "-v", "--skip-in-word", "art.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(check.out.substr(0, check.out.find('\n')), "art.ans: 5 codes to convert");
    EXPECT_NE(check.out.find("@F -> %AD (inside a word, left as it is)"), std::string::npos)
        << check.out;
    const CapturedRun in_place =
        run_captured({"-i", "--skip-in-word", "art.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(in_place.status.code, 0) << in_place.err;
    EXPECT_EQ(dir.read("art.ans"), expected);
    EXPECT_EQ(dir.read("art.ans.bak"), kArt);
}

}  // namespace
}  // namespace mcidwex::testing
