// The bytes a run writes to redirected standard output, and the files it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>

#include "tests/integration/transcripts.h"
#include "tests/support/captured_run.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

// Runs the converter on two names in a fresh temporary directory and compares the redirected text
// and the output file with the expected bytes. The parameterized suite feeds small cases with
// hand-written results through TwoFileTranscript; the TwoFileRun tests build their input in code
// and, for big inputs, take the expected text and pair count from reference_convert(). The input
// has to be written before run_captured(), which gives back the exit status and the captured text.
struct TranscriptCase {
    std::string name;
    std::string input_name;
    std::string input;
    std::string output_name;
    std::string transcript;  // after the banner
    std::string output;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TranscriptCase; a failing case is then shown by its name.
void PrintTo(const TranscriptCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoFileTranscript : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(TwoFileTranscript, IsExact) {
    const TranscriptCase& c = GetParam();
    TempDir dir;
    dir.write(c.input_name, c.input);
    const CapturedRun run = run_captured({c.input_name, c.output_name}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(run.out, kBanner + c.transcript);
    EXPECT_EQ(dir.read(c.output_name), c.output);
}

// In the first case @@ comes out unchanged and still counts, hence two progress lines for one
// changed code. In the last, 15 characters of label, 26 of name and 33 up to the blank after 12-25
// make 74; the 7 of "format," would end at 81.
INSTANTIATE_TEST_SUITE_P(
    Cases, TwoFileTranscript,
    ::testing::Values(
        TranscriptCase{"ALineForEachPair", "in.ans", "A@gB@@C", "out.ans",
                       "   Converting: IN.ANS from 7-17 (or earlier) to 12-25 format,\r\n"
                       "    Output to: OUT.ANS\r\n"
                       "MCI Codes Converted: 1 \r\n"
                       "MCI Codes Converted: 2 \r\n",
                       "A%ABB@@C"},
        TranscriptCase{"InputWithoutCodesWritesNoProgressLine", "in.ans", "plain\r\n", "out.ans",
                       "   Converting: IN.ANS from 7-17 (or earlier) to 12-25 format,\r\n"
                       "    Output to: OUT.ANS\r\n",
                       "plain\r\n"},
        // 55 + 26 characters do not fit on one row, but redirected output does not wrap: the
        // fit rule puts each text that does not fit on a new line.
        TranscriptCase{"NamesWiderThanTheRowMoveTheReportDown", std::string(26, 'n'), "", "o",
                       "   Converting: " + std::string(26, 'N') +
                           " from 7-17 (or earlier) to 12-25 \r\nformat,\r\n"
                           "    Output to: O\r\n",
                       ""}),
    [](const auto& test) { return test.param.name; });

TEST(TwoFileRun, LargeFilesConvertExactly) {
    TempDir dir;
    std::string in;
    std::uint32_t seed = 7;
    // Each piece with an at sign starts with it and completes its pair, so the @ appended after
    // the loop stands alone at the end of the input.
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
    // A plain == in EXPECT_TRUE keeps a mismatch from printing megabytes of both texts, as
    // EXPECT_EQ would.
    EXPECT_TRUE(dir.read("big.out") == expected.out);
    const std::string last = "MCI Codes Converted: " + std::to_string(expected.pairs) + " \r\n";
    // Without this stop, a shorter transcript would make the subtraction below wrap and substr()
    // throw.
    ASSERT_GE(run.out.size(), last.size());
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
}

TEST(TwoFileRun, PairsAcrossTheReadBlocksConvertAsOne) {
    // The program reads 256 KiB at a time; at signs sit on both sides of each boundary.
    constexpr std::size_t kBlock = 256 * 1024;
    // With kBlock - 1 the @ ends a block and its g opens the next; with kBlock - 2 the pair ends
    // the block and the second @ opens the next; with kBlock the pair itself opens it; 2 * kBlock
    // - 1 repeats the split one boundary later.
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
        // The three are @g, the @ with the first y after it, and the single @ that ends the input,
        // which counts too.
        EXPECT_NE(run.out.find("MCI Codes Converted: 3 \r\n"), std::string::npos);
    }
}

// A file large and dense enough to be converted piece by piece on threads of its own, its
// pairs across the pieces' edges (1 MiB each): the transcript has every count's line, in
// order, whether it goes to a pipe (built as the counts come) or to a file (built on a thread
// of its own).
TEST(TwoFileRun, ADenseLargeFileHasEveryCountsLineAcrossItsPieces) {
    TempDir dir;
    std::string in;
    while (in.size() < (9 << 20)) in += "@g @@@ text @F\r\n";
    for (std::size_t edge = 1 << 20; edge < in.size(); edge += 1 << 20) {
        // Five bytes replace five, so later edges do not shift. The first two at signs land on
        // edge - 1 and edge and form a pair across the edge; the third pairs with y.
        in.replace(edge - 2, 5, "x@@@y");
    }
    dir.write("in.ans", in);
    const ReferenceResult expected = reference_convert(in);
    std::string lines = kBanner +
                        "   Converting: IN.ANS from 7-17 (or earlier) to 12-25 format,\r\n"
                        "    Output to: OUT.ANS\r\n";
    for (long n = 1; n <= expected.pairs; ++n) {
        lines += "MCI Codes Converted: " + std::to_string(n) + " \r\n";
    }
    for (const bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "to a file" : "to a pipe");
        dir.write("transcript", "");
        Streams streams;
        if (to_file) streams.out_append_to = dir / "transcript";
        const CapturedRun run = run_captured({"in.ans", "out.ans"}, {.cwd = dir.path()}, streams);
        EXPECT_EQ(run.status.code, 0);
        EXPECT_TRUE((to_file ? dir.read("transcript") : run.out) == lines);
        EXPECT_TRUE(dir.read("out.ans") == expected.out);
    }
}

TEST(TwoFileRun, AReaderOfTheTranscriptGoingAwayDoesNotStopTheConversion) {
    TempDir dir;
    std::string in;
    for (int i = 0; i < 100000; ++i) in += "@g.";
    dir.write("in.ans", in);
    const CapturedRun run =
        run_captured({"in.ans", "out.ans"}, {.cwd = dir.path()}, {.out_reader_gone = true});
    EXPECT_EQ(run.status.code, 0);
    // A write to a pipe without a reader raises SIGPIPE, which by default kills the process; code
    // 0 with signal 0 shows that the run went on to its normal end.
    EXPECT_EQ(run.status.signal, 0);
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
    // Without the cut, the 3 bytes of %AB would be followed by the last 28 of the 31 older ones.
    EXPECT_EQ(dir.read("out.ans"), "%AB");
}

}  // namespace
}  // namespace mcidwex::testing
