#include "screen/redirected_console.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "screen/number_text.h"

namespace mcidwex {
namespace {

// What a redirected console sends to standard output, caught in a memory file.
class Transcript {
  public:
    Transcript() : fd_(::memfd_create("transcript", MFD_CLOEXEC)) {}
    ~Transcript() { ::close(fd_); }
    int fd() const { return fd_; }
    std::string bytes() const {
        std::string all;
        char buffer[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
            if (n <= 0) return all;
            all.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

  private:
    int fd_;
};

// The batched counts give exactly the bytes of one labelled number per count, whatever
// stands on the line before, however long the label, with glyphs or without, and however
// small the buffer they go through.
TEST(RedirectedConsole, LabelledCountsAreOneLabelledNumberPerCount) {
    struct Case {
        std::uint64_t first, last;
        std::string before;  // written before the counts
        std::string label;
        bool glyphs;
        std::size_t sink_size = 1 << 16;  // a small one takes a few lines at a time, or one
    };
    const std::string label = "MCI Codes Converted:";
    for (const Case& c : {
             Case{1, 20000, "", label, false},
             Case{9999990, 10000130, "abc", label, false},
             Case{16777200, 16777300, "", label, false},
             Case{5, 5, std::string(70, 'x'), label, false},
             Case{9999990, 10000020, "", std::string(70, 'l'), false},
             Case{98, 102, "", "", false},
             Case{98, 102, "", label, true},
             Case{1, 2000, "", label, false, 64},
             Case{1, 2000, "", label, false, 100},
         }) {
        Transcript batched;
        Transcript one_by_one;
        {
            const auto glyphs =
                c.glyphs ? std::optional<GlyphTable>(GlyphTable::ascii()) : std::nullopt;
            RedirectedConsole a(batched.fd(), c.sink_size, glyphs);
            RedirectedConsole b(one_by_one.fd(), glyphs);
            a.write_text(c.before);
            b.write_text(c.before);
            a.write_labelled_counts(6, 40, 9, c.label, 15, c.first, c.last);
            float counter = static_cast<float>(c.first);
            for (std::uint64_t n = c.first; n <= c.last; ++n, counter += 1.0f) {
                b.write_labelled_number(6, 40, 9, c.label, 15, number_text(counter));
            }
        }
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last) + " " + c.label);
        EXPECT_TRUE(batched.bytes() == one_by_one.bytes());
        EXPECT_GT(batched.bytes().size(), 0u);
    }
}

// Many counts to a file go on a thread of their own: one run of counts after another, other
// text between them (the next counts then start after it on the row), a run that does not
// follow on from the one before, a flush in the middle, still give the bytes of one labelled
// number per count, in order.
TEST(RedirectedConsole, LabelledCountsOnTheirOwnThreadKeepTheirPlace) {
    const std::string label = "MCI Codes Converted:";
    struct Step {
        std::string text;  // written before the counts
        std::uint64_t first, last;
        bool flush = false;
    };
    const std::vector<Step> steps = {
        {"", 1, 3},
        {"", 4, 9000},
        {"", 9001, 30000},
        {"between", 30001, 40000, true},
        {"", 40001, 40001},
        {"", 9999000, 10030000},
        {"", 10030001, 10030002, true},
        {"after", 16777000, 16790000},
    };
    Transcript batched;
    Transcript one_by_one;
    {
        RedirectedConsole a(batched.fd());
        RedirectedConsole b(one_by_one.fd());
        for (const Step& step : steps) {
            a.write_text(step.text);
            b.write_text(step.text);
            a.write_labelled_counts(6, 40, 9, label, 15, step.first, step.last);
            for (std::uint64_t n = step.first; n <= step.last; ++n) {
                b.write_labelled_number(6, 40, 9, label, 15, count_text(n));
            }
            if (step.flush) a.flush();
        }
        a.write_line("the end");
        b.write_line("the end");
    }
    EXPECT_TRUE(batched.bytes() == one_by_one.bytes());
}

}  // namespace
}  // namespace mcidwex
