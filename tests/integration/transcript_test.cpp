// The bytes a run writes to redirected standard output, and the files it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/integration/transcripts.h"
#include "tests/support/captured_run.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

TEST(TwoFileRun, TranscriptIsExact) {
    TempDir dir;
    dir.write("in.ans", "A@gB@@C");
    const CapturedRun run = run_captured({"in.ans", "out.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(run.out, kBanner +
                           "   Converting: IN.ANS from 7-17 (or earlier) to 12-25 format,\r\n"
                           "    Output to: OUT.ANS\r\n"
                           "MCI Codes Converted: 1 \r\n"
                           "MCI Codes Converted: 2 \r\n");
    EXPECT_EQ(dir.read("out.ans"), "A%ABB@@C");
}

TEST(TwoFileRun, InputWithoutCodesWritesNoProgressLine) {
    TempDir dir;
    dir.write("in.ans", "plain\r\n");
    const CapturedRun run = run_captured({"in.ans", "out.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(run.out, kBanner +
                           "   Converting: IN.ANS from 7-17 (or earlier) to 12-25 format,\r\n"
                           "    Output to: OUT.ANS\r\n");
    EXPECT_EQ(dir.read("out.ans"), "plain\r\n");
}

TEST(TwoFileRun, LargeFilesConvertExactly) {
    TempDir dir;
    std::string in;
    std::uint32_t seed = 7;
    const std::string pieces[] = {"@g",    "@F", "@@",    "@ ", "\x1b[1;34m", "\xc4\xc4\xb3",
                                  "text ", "@O", "@\r\n", "@~", "@p"};
    while (in.size() < 3'000'000) {
        seed = seed * 1103515245u + 12345u;
        in += pieces[(seed >> 16) % std::size(pieces)];
    }
    in += "@";
    dir.write("big.ans", in);
    const CapturedRun run = run_captured({"big.ans", "big.out"}, {.cwd = dir.path()});
    const ReferenceResult expected = reference_convert(in);
    EXPECT_EQ(run.status.code, 0);
    EXPECT_TRUE(dir.read("big.out") == expected.out);
    const std::string last = "MCI Codes Converted: " + std::to_string(expected.pairs) + " \r\n";
    ASSERT_GE(run.out.size(), last.size());
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
}

TEST(TwoFileRun, PairsAcrossTheReadBlocksConvertAsOne) {
    // The program reads 256 KiB at a time; at signs sit on both sides of each boundary.
    constexpr std::size_t kBlock = 256 * 1024;
    for (std::size_t offset : {kBlock - 1, kBlock - 2, kBlock, 2 * kBlock - 1}) {
        TempDir dir;
        std::string in(offset, 'x');
        in += "@g@";
        in += std::string(kBlock, 'y');
        in += "@";
        dir.write("in.ans", in);
        const CapturedRun run = run_captured({"in.ans", "out.ans"}, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, 0);
        EXPECT_TRUE(dir.read("out.ans") == reference_convert(in).out) << offset;
        EXPECT_NE(run.out.find("MCI Codes Converted: 3 \r\n"), std::string::npos);
    }
}

TEST(TwoFileRun, AReaderOfTheTranscriptGoingAwayDoesNotStopTheConversion) {
    TempDir dir;
    std::string in;
    for (int i = 0; i < 100000; ++i) in += "@g.";
    dir.write("in.ans", in);
    const std::string command = "cd " + dir.path() + " && " + program_path() +
                                " in.ans out.ans | true; exit ${PIPESTATUS[0]}";
    const int raw = ::system(("bash -c '" + command + "'").c_str());
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_TRUE(dir.read("out.ans") == reference_convert(in).out);
}

TEST(TwoFileRun, LowerCaseNamesFindExistingFilesAndCreatedOutputKeepsTheTypedSpelling) {
    TempDir dir;
    dir.write("Menu.Ans", "@g");
    const CapturedRun run = run_captured({"menu.ans", "New.Ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(dir.read("New.Ans"), "%AB");
    EXPECT_FALSE(dir.exists("NEW.ANS"));
    EXPECT_NE(run.out.find("Converting: MENU.ANS from"), std::string::npos);
}

TEST(TwoFileRun, BackslashSeparatesDirectories) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "gfiles").c_str(), 0755), 0);
    dir.write("gfiles/menu.ans", "@H");
    const CapturedRun run =
        run_captured({"GFILES\\MENU.ANS", "gfiles\\out.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(dir.read("gfiles/out.ans"), "%ZP");
}

TEST(TwoFileRun, ALongerExistingOutputIsCutToTheConvertedText) {
    TempDir dir;
    dir.write("in.ans", "@g");
    dir.write("out.ans", "an older and much longer screen");
    const CapturedRun run = run_captured({"in.ans", "out.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(dir.read("out.ans"), "%AB");
}

TEST(TwoFileRun, NamesWiderThanTheRowMoveTheReportDown) {
    TempDir dir;
    const std::string name(26, 'n');
    dir.write(name, "");
    const CapturedRun run = run_captured({name, "o"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0);
    // 55 + 26 characters do not fit on one row, but redirected output does not wrap: the
    // fit rule puts each text that does not fit on a new line.
    EXPECT_EQ(run.out, kBanner + "   Converting: " + std::string(26, 'N') +
                           " from 7-17 (or earlier) to 12-25 \r\nformat,\r\n"
                           "    Output to: O\r\n");
}

}  // namespace
}  // namespace mcidwex::testing
