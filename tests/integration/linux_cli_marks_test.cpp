// The marks of --check -v with the text around each code, and --skip-in-word and
// --skip-in-escape, which leave the codes inside a word or inside an escape sequence as they are.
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

// A code after a character-set choice (its "B" ends the escape, it is no letter of a word), a
// code whose at sign ends "insert five blanks", and an address.
const std::string kMarked = "\x1b(B@gA\x1b[5@gB mail user@Fexample.com\r\n";

struct SkipCase {
    std::vector<std::string> options;
    std::string converted;
    int codes;
};

// Each mode heeds the options alike: -c and -i write the same bytes, --check counts what they
// convert, and --restore puts back the backup that -i made with the same options.
TEST(LinuxMarks, TheSkipOptionsLeaveTheSameCodesInEveryMode) {
    const std::vector<SkipCase> cases = {
        {{}, "\x1b(B%ABA\x1b[5%ABB mail user%ADexample.com\r\n", 3},
        {{"--skip-in-word"}, "\x1b(B%ABA\x1b[5%ABB mail user@Fexample.com\r\n", 2},
        {{"--skip-in-escape"}, "\x1b(B%ABA\x1b[5@gB mail user%ADexample.com\r\n", 2},
        {{"--skip-in-word", "--skip-in-escape"},
         "\x1b(B%ABA\x1b[5@gB mail user@Fexample.com\r\n",
         1},
    };
    for (const SkipCase& c : cases) {
        const std::string what = ::testing::PrintToString(c.options);
        const auto with = [&c](std::vector<std::string> args) {
            args.insert(args.begin() + 1, c.options.begin(), c.options.end());
            return args;
        };
        TempDir dir;
        const CapturedRun stdout_run =
            run_captured(with({"-c"}), {.cwd = dir.path()}, {.input = kMarked});
        EXPECT_EQ(stdout_run.out, c.converted) << what;
        EXPECT_EQ(stdout_run.status.code, 0) << what << stdout_run.err;

        dir.write("art.ans", kMarked);
        const CapturedRun check = run_captured(with({"--check", "art.ans"}), {.cwd = dir.path()});
        const std::string counted_codes =
            std::to_string(c.codes) + (c.codes == 1 ? " code" : " codes");
        EXPECT_EQ(check.out, "art.ans: " + counted_codes + " to convert\n") << what;
        EXPECT_EQ(check.status.code, 1) << what;

        const CapturedRun in_place = run_captured(with({"-i", "art.ans"}), {.cwd = dir.path()});
        EXPECT_EQ(in_place.status.code, 0) << what << in_place.err;
        EXPECT_EQ(dir.read("art.ans"), c.converted) << what;
        EXPECT_EQ(dir.read("art.ans.bak"), kMarked) << what;

        const CapturedRun restore_check =
            run_captured(with({"--check", "--restore", "art.ans"}), {.cwd = dir.path()});
        EXPECT_EQ(restore_check.status.code, 0) << what << restore_check.err;
        EXPECT_NE(restore_check.err.find("1 to restore (" + counted_codes + ")"), std::string::npos)
            << what << restore_check.err;
        EXPECT_EQ(dir.read("art.ans"), c.converted) << what;
        const CapturedRun restore =
            run_captured(with({"--restore", "art.ans"}), {.cwd = dir.path()});
        EXPECT_EQ(restore.status.code, 0) << what << restore.err;
        EXPECT_EQ(dir.read("art.ans"), kMarked) << what;
        EXPECT_FALSE(dir.exists("art.ans.bak")) << what;
    }
}

TEST(LinuxMarks, SkipInEscapeSaysItLeavesTheCode) {
    TempDir dir;
    dir.write("art.ans", kArt);
    const CapturedRun check =
        run_captured({"--check", "-v", "--skip-in-escape", "art.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(check.out.substr(0, check.out.find('\n')), "art.ans: 5 codes to convert");
    EXPECT_NE(check.out.find("art.ans:3:13: @g -> %AB (inside an escape sequence, left as it "
                             "is): \"@c@4 \xe2\x94\x80\xe2\x94\x80@h?@g!\"\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("@F -> %AD (inside a word): "), std::string::npos) << check.out;
}

// The restore compares with the conversion the options give: a backup made with other options
// is not this file's, and both stay as they are.
TEST(LinuxMarks, ARestoreWithOtherSkipOptionsLeavesThePairAlone) {
    struct Made {
        std::string what;
        std::string file;  // what the backup was converted to
        std::vector<std::string> restore;
    };
    const std::vector<Made> cases = {
        {"-i --skip-in-escape, restored without it",
         "\x1b(B%ABA\x1b[5@gB mail user%ADexample.com\r\n",
         {"--restore", "art.ans"}},
        {"-i, restored with --skip-in-escape",
         "\x1b(B%ABA\x1b[5%ABB mail user%ADexample.com\r\n",
         {"--restore", "--skip-in-escape", "art.ans"}},
        // Version 0.50 took the "B" of a character-set choice for a letter of a word.
        {"0.50's -i --skip-in-word, restored with it",
         "\x1b(B@gA\x1b[5%ABB mail user@Fexample.com\r\n",
         {"--restore", "--skip-in-word", "art.ans"}},
    };
    for (const Made& c : cases) {
        TempDir dir;
        dir.write("art.ans", c.file);
        dir.write("art.ans.bak", kMarked);
        const auto before = full_snapshot(dir);
        const CapturedRun run = run_captured(c.restore, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, 1) << c.what;
        EXPECT_NE(run.err.find("mcidwex: art.ans: is not what its backup art.ans.bak converts to"),
                  std::string::npos)
            << c.what << ": " << run.err;
        EXPECT_EQ(without_access_times(full_snapshot(dir)), without_access_times(before)) << c.what;
    }
}

}  // namespace
}  // namespace mcidwex::testing
