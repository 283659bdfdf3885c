// Runs that end in a fatal error: the report, the exit status, and every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "tests/integration/refusal_checks.h"
#include "tests/integration/transcripts.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

// Drives the program into its fatal errors and checks what the user sees and what stays on disk.
// The table of Refusal cases runs through expect_refused, which compares the transcript's end, the
// exit status and a snapshot taken before and after. The single tests call run_captured directly,
// because they look at the whole transcript, at files a run may create, or at a device outside the
// directory. The last suite ties a failure to a fixed address in the report, so moving or
// renumbering an error site in the program breaks it.
struct Refusal {
    std::string name;
    std::vector<std::string> args;
    std::string error_text;
    int status;
};

class TwoFileRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(TwoFileRefusal, ReportsAndLeavesEveryFileAsItWas) {
    const Refusal& c = GetParam();
    TempDir dir;
    dir.write("in.ans", "@g menu @F");
    // An output file with content is there beforehand, so a run that truncated it before finding
    // the error would show in the snapshot.
    dir.write("out.ans", "old output");
    ASSERT_EQ(::mkdir((dir / "adir").c_str(), 0755), 0);
    const std::string out = expect_refused(dir, c.args, c.error_text, c.status);
    // These errors must come before the first code is converted, so the transcript may not hold a
    // count line, although the input has two codes.
    EXPECT_EQ(out.find("MCI Codes Converted"), std::string::npos);
}

// An empty argument between two names ends in 64, not in the 52 that three words give, so the
// empty word is found before the words are counted. The absolute name is 128 characters with its
// slash, and "C:" in front makes 130, the same one too many as for the relative name.
// adir/../in.ans is spelled unlike in.ans but leads to the same file, so the check for one file in
// both roles must go beyond the text of the names.
INSTANTIATE_TEST_SUITE_P(
    Cases, TwoFileRefusal,
    ::testing::Values(
        Refusal{"ThreeWords", {"in.ans", "out.ans", "x"}, "Bad file name or number", 52},
        Refusal{"EmptyArgument", {"in.ans", "", "out.ans"}, "Bad file name", 64},
        Refusal{"BlankInArgument", {"old menu.ans"}, "Bad file name", 64},
        Refusal{"TwoBlanksBetweenNames", {"in.ans  out.ans"}, "Bad file name", 64},
        Refusal{"BadInputName", {"in+.ans", "out.ans"}, "Bad file name", 64},
        Refusal{"WildcardInput", {"*.ans", "out.ans"}, "Bad file name", 64},
        Refusal{"ControlByteInName", {"in\x1b.ans", "out.ans"}, "Bad file name", 64},
        Refusal{"BadOutputName", {"in.ans", "out|x"}, "Bad file name", 64},
        // "C:\\" and the name make 130 characters, one more than a full path may have.
        Refusal{"RelativeOutputNameOf127Characters",
                {"in.ans", std::string(127, 'o')},
                "Bad file name",
                64},
        Refusal{"AbsoluteOutputNameOf128Characters",
                {"in.ans", "/" + std::string(127, 'o')},
                "Bad file name",
                64},
        Refusal{"MissingInput", {"nosuch.ans", "new.ans"}, "File not found", 53},
        Refusal{"MissingInputDirectory", {"nodir\\in.ans", "new.ans"}, "Path not found", 76},
        Refusal{"MissingOutputDirectory", {"in.ans", "nodir\\new.ans"}, "Path not found", 76},
        Refusal{"DriveInput", {"C:\\in.ans", "out.ans"}, "Device unavailable", 68},
        Refusal{"DriveOutput", {"in.ans", "D:OUT.ANS"}, "Device unavailable", 68},
        Refusal{"SameFile", {"in.ans", "IN.ANS"}, "File already open", 55},
        Refusal{"SameFileOtherSpelling", {"in.ans", "adir/../in.ans"}, "File already open", 55},
        Refusal{"DirectoryAsInput", {"adir", "out.ans"}, "Path/File access error", 75},
        Refusal{"DirectoryAsOutput", {"in.ans", "adir"}, "Path/File access error", 75}),
    [](const auto& test) { return test.param.name; });

// None of the three files exists, yet the error is about the number of words, so that check comes
// before the input is looked up. The output name in the report stays empty. The address is taken
// from the transcript itself, which leaves this test independent of its value; ReportedAddress
// pins it.
TEST(Refusal, ThreeWordsStillWriteTheReportLines) {
    TempDir dir;
    const CapturedRun run = run_captured({"a", "b", "c"}, {.cwd = dir.path()});
    EXPECT_EQ(run.out, kBanner +
                           "   Converting: A from 7-17 (or earlier) to 12-25 format,\r\n"
                           "    Output to: \r\n"
                           "\r\nBad file name or number in module ZOR2     at address " +
                           report_address(run.out) + "\r\n");
    EXPECT_TRUE(dir.snapshot().empty());
}

// The order matters: the input must be found before the output is created, or a mistyped input
// name would leave an empty file behind. An empty input is no error and gives an empty output with
// status 0.
TEST(Refusal, MissingInputCreatesNothingButAMissingOutputIsCreated) {
    TempDir dir;
    EXPECT_EQ(run_captured({"nosuch", "new"}, {.cwd = dir.path()}).status.code, 53);
    EXPECT_TRUE(dir.snapshot().empty());
    dir.write("in", "");
    EXPECT_EQ(run_captured({"in", "new"}, {.cwd = dir.path()}).status.code, 0);
    EXPECT_TRUE(dir.exists("new"));
    EXPECT_EQ(dir.read("new"), "");
}

TEST(Refusal, FullDiskKeepsWhatWasConvertedAndReportsDiskFull) {
    TempDir dir;
    dir.write("in.ans", "@g");
    // On Linux, /dev/full accepts being opened but fails writes with "no space left on device", so
    // the run gets past its name checks and fails only when it writes.
    const CapturedRun run = run_captured({"in.ans", "/dev/full"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 61);
    EXPECT_TRUE(ends_with_report(run.out, "Disk full")) << run.out;
    EXPECT_EQ(dir.read("in.ans"), "@g");
}

TEST(Refusal, TheSameFailureAlwaysShowsTheSameAddressAndOthersDiffer) {
    TempDir dir;
    dir.write("in.ans", "x");
    const auto address = [&](std::vector<std::string> args) {
        return report_address(run_captured(args, {.cwd = dir.path()}).out);
    };
    // Two different missing names must give one address, so the address depends on the kind of
    // failure and not on the word typed.
    const std::string missing_input = address({"nosuch", "out"});
    EXPECT_EQ(missing_input, address({"other", "out"}));
    // A set drops duplicates, so two failures sharing an address would bring the size below five.
    // The five are a missing input, a bad input name, a bad output name, three words, and one file
    // named twice.
    const std::set<std::string> distinct = {missing_input, address({"in+", "out"}),
                                            address({"in.ans", "out+"}), address({"a", "b", "c"}),
                                            address({"in.ans", "in.ans"})};
    EXPECT_EQ(distinct.size(), 5u);
}

struct AddressCase {
    std::string name;
    std::vector<std::string> args;
    // Written as the report prints it, two groups of four hexadecimal digits with a colon between,
    // nine characters in all.
    std::string address;
};

class ReportedAddress : public ::testing::TestWithParam<AddressCase> {};

// A report's address is what a user quotes: it names the place that failed, the same from
// release to release.
TEST_P(ReportedAddress, NamesThePlaceThatFailed) {
    TempDir dir;
    dir.write("in.ans", "@g");
    const CapturedRun run = run_captured(GetParam().args, {.cwd = dir.path()});
    // A run that ends without a report gives an empty string here, so an unexpected success fails
    // the comparison as well.
    EXPECT_EQ(report_address(run.out), GetParam().address) << run.out;
}

// Three words give 0101:0010 whether or not the first names an existing file. A missing input has
// 0101:0040 when an output is named but 0202:0070 in a one-word run, because the address tells
// where the program stopped and not just which error it was. In FileAsDirectory, in.ans exists but
// is a regular file, which is reported from another place than a directory that is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportedAddress,
    ::testing::Values(AddressCase{"ThreeWords", {"a", "b", "c"}, "0101:0010"},
                      AddressCase{"TooManyWordsAfterAnInput", {"in.ans", "new", "x"}, "0101:0010"},
                      AddressCase{"MissingInput", {"nosuch", "out"}, "0101:0040"},
                      AddressCase{"BadOutputName", {"in.ans", "out+"}, "0101:0120"},
                      AddressCase{"SameFile", {"in.ans", "IN.ANS"}, "0101:0310"},
                      AddressCase{"FullDisk", {"in.ans", "/dev/full"}, "0103:0020"},
                      AddressCase{"MissingInputDirectory", {"nodir\\in.ans", "new"}, "0104:0010"},
                      AddressCase{"FileAsDirectory", {"in.ans/x", "out"}, "0105:0070"},
                      AddressCase{"DotAtEnd", {"in."}, "0201:0010"},
                      AddressCase{"MissingFile", {"nosuch.ans"}, "0202:0070"},
                      AddressCase{"EmptyArgument", {"in.ans", "", "out"}, "0206:0010"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace mcidwex::testing
