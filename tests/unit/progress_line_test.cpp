#include "conversion/progress_line.h"

#include <gtest/gtest.h>

#include "console/number_text.h"

namespace mcidwex {
namespace {

// Keeps the last line written, and with `record` every call.
struct RecordingConsole : Console {
    bool record = true;
    std::vector<std::string> calls;
    std::string last_line;
    void clear_screen() override {
        if (record) calls.push_back("clear");
    }
    void set_colour(int n) override {
        if (record) calls.push_back("colour " + std::to_string(n));
    }
    void tab_to_column(int n) override {
        if (record) calls.push_back("tab " + std::to_string(n));
    }
    void write_text(std::string_view t) override {
        if (record) calls.push_back("text " + std::string(t));
    }
    void write_line(std::string_view t) override {
        last_line = t;
        if (record) calls.push_back("line " + std::string(t));
    }
    void locate(int r, int c) override {
        if (record) calls.push_back("locate " + std::to_string(r) + "," + std::to_string(c));
    }
    void write_number(float v) override { write_line(number_text(v)); }
    void flush() override {}
};

TEST(ProgressLine, RewritesTheLineAtItsRowAfterEveryPair) {
    RecordingConsole console;
    ProgressLine progress(console, 7);
    progress.on_pair();
    EXPECT_EQ(console.calls,
              (std::vector<std::string>{"locate 7,40", "colour 9",
                                        "text MCI Codes Converted:", "colour 15", "line  1 "}));
}

TEST(ProgressLine, CountedTextIsTheNumbersText) {
    RecordingConsole console;
    console.record = false;
    ProgressLine progress(console, 6);
    for (int n = 1; n <= 120000; ++n) {
        progress.on_pair();
        ASSERT_EQ(console.last_line, number_text(static_cast<float>(n))) << n;
    }
}

TEST(ProgressLine, CountedTextIsRightAcrossNotationsAndAtTheEndOfExactCounting) {
    RecordingConsole console;
    console.record = false;
    ProgressLine progress(console, 6);
    float expected = 0;
    for (long n = 1; n <= 16777230; ++n) {
        progress.on_pair();
        expected += 1.0f;
        if (n >= 9999990 && (n <= 10000030 || n >= 16777200)) {
            ASSERT_EQ(console.last_line, number_text(expected)) << n;
        }
    }
    EXPECT_EQ(progress.count(), 16777216.0f);
    EXPECT_EQ(console.last_line, " 1.677722E+07 ");
}

}  // namespace
}  // namespace mcidwex
