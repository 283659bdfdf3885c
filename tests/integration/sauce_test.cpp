// A screen that ends in a SAUCE record: its text is converted, and the SAUCE data (the EOF
// byte, the comment block and the record) is copied unchanged, its at signs not counted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/captured_run.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

const std::string kText = "\x1b[1;34mWelcome @g to the board @F\r\n@H";

// The EOF byte, one comment line and the record, with at signs in the comment and in the
// author, and NUL bytes in the numeric fields.
std::string sauce_data() {
    std::string comment = "COMNT";
    comment += std::string("drawn for @g boards").append(45, ' ');
    std::string record = "SAUCE00";
    record += std::string("Welcome").append(28, ' ');
    record += std::string("sysop@board").append(9, ' ');
    record += std::string("Zalverin").append(12, ' ');
    record += "20261224";
    record += std::string("\x2a\x00\x00\x00\x01\x01\x50\x00\x03\x00\x00\x00\x00\x00", 14);
    record += '\x01';  // one comment line
    record += '\x00';
    record += std::string("IBM VGA").append(15, '\0');
    return "\x1a" + comment + record;
}

std::string last_progress_line(const std::string& transcript) {
    const std::size_t at = transcript.rfind("MCI Codes Converted:");
    return at == std::string::npos ? "" : transcript.substr(at);
}

TEST(Sauce, TwoFileModeCopiesTheSauceDataAndCountsOnlyTheText) {
    for (const bool through_fifo : {false, true}) {
        SCOPED_TRACE(through_fifo ? "FIFO" : "file");
        TempDir dir;
        dir.write("screen", kText + sauce_data());
        RunOptions options = {.cwd = dir.path()};
        std::string input = "screen";
        if (through_fifo) {
            ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
            // The writer is a shell in the background, so the run's open of the FIFO finds it.
            options.wrapper = {"sh", "-c", "cat screen > fifo & exec \"$0\" \"$@\""};
            input = "fifo";
        }
        const CapturedRun run = run_captured({input, "out.ans"}, options);
        EXPECT_EQ(run.status.code, 0);
        EXPECT_TRUE(dir.read("out.ans") == reference_convert(kText).out + sauce_data());
        EXPECT_EQ(last_progress_line(run.out), "MCI Codes Converted: 3 \r\n");
    }
}

TEST(Sauce, OneFileModeKeepsTheSauceDataInTheConvertedFile) {
    TempDir dir;
    dir.write("menu.ans", kText + sauce_data());
    const CapturedRun run = run_captured({"menu.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0);
    EXPECT_TRUE(dir.read("menu.ans") == reference_convert(kText).out + sauce_data());
    EXPECT_TRUE(dir.read("menu.bak") == kText + sauce_data());
    EXPECT_EQ(last_progress_line(run.out), "MCI Codes Converted: 3 \r\n");
}

}  // namespace
}  // namespace mcidwex::testing
