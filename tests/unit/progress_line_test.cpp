#include "dos_cli/progress_line.h"

#include <gtest/gtest.h>

#include <random>

#include "screen/number_text.h"
#include "screen/screen_model.h"
#include "tests/support/same_screen.h"

namespace mcidwex {
namespace {

// Every call, as text.
struct RecordingConsole : Console {
    std::vector<std::string> calls;
    void clear_screen() override { calls.push_back("clear"); }
    void set_colour(int n) override { calls.push_back("colour " + std::to_string(n)); }
    void tab_to_column(int n) override { calls.push_back("tab " + std::to_string(n)); }
    void write_text(std::string_view t) override { calls.push_back("text " + std::string(t)); }
    void write_line(std::string_view t) override { calls.push_back("line " + std::string(t)); }
    void locate(int r, int c) override {
        calls.push_back("locate " + std::to_string(r) + "," + std::to_string(c));
    }
    void flush() override { calls.push_back("flush"); }
    void poll() override { calls.push_back("poll"); }
};

using testing::expect_same_screen;

TEST(ProgressLine, WritesTheLineAtItsRowForEveryPairWritten) {
    RecordingConsole console;
    ProgressLine progress(console, 7);
    progress.pairs_written(0);
    EXPECT_TRUE(console.calls.empty());
    progress.pairs_written(1);
    progress.pairs_written(2);
    const std::vector<std::string> line = {"locate 7,40", "colour 9",
                                           "text MCI Codes Converted:", "colour 15"};
    std::vector<std::string> expected;
    for (const char* count : {"line  1 ", "line  2 ", "line  3 "}) {
        expected.insert(expected.end(), line.begin(), line.end());
        expected.push_back(count);
    }
    EXPECT_EQ(console.calls, expected);
}

TEST(ProgressLine, CatchesUpBeforeAWaitAndMayBetweenBlocks) {
    RecordingConsole console;
    ProgressLine progress(console, 6);
    progress.before_wait();
    progress.between_blocks();
    EXPECT_EQ(console.calls, (std::vector<std::string>{"flush", "poll"}));
}

// Brought up to date once per block, the screen is what rewriting the line after every pair
// with a single-precision counter leaves: the same count, and the digits of a longer earlier
// count beyond it (" 1E+07 9 " when a block goes from " 9999995 " past " 9999999 "), up to and
// past 16777216, where the counter stops.
TEST(ProgressLine, OnTheScreenByTheBlockLooksLikeRewritingAfterEveryPair) {
    ScreenModel every_pair;
    ScreenModel by_block;
    for (ScreenModel* m : {&every_pair, &by_block}) {
        m->clear_screen();
        m->write_line("before the conversion");
    }
    ProgressLine progress(by_block, 6);
    float counter = 0;
    // Blocks end at these counts, and at random ones in between.
    const std::uint64_t block_ends[] = {1,        2,        9,        10,       11,       99,
                                        12345,    9999990,  9999995,  10000002, 10000003, 10000004,
                                        10000007, 10000094, 10000096, 10000993, 10001001, 11000003,
                                        16777210, 16777216, 16777217, 16777300};
    std::mt19937 random(20261224);
    std::uint64_t pairs = 0;
    for (const std::uint64_t end : block_ends) {
        while (pairs < end) {
            const std::uint64_t block = std::min<std::uint64_t>(1 + random() % 60000, end - pairs);
            for (std::uint64_t i = 0; i < block; ++i) {
                counter += 1.0f;
                every_pair.write_labelled_number(6, 40, 9, "MCI Codes Converted:", 15,
                                                 number_text(counter));
            }
            progress.pairs_written(block);
            pairs += block;
            SCOPED_TRACE(pairs);
            expect_same_screen(by_block, every_pair);
        }
    }
    EXPECT_EQ(counter, 16777216.0f);
}

}  // namespace
}  // namespace mcidwex
