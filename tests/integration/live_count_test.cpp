// The count on the screen keeps up with a slow output and a slow input: while pairs are being
// written, it shows the pairs in what the output has taken, piece by piece, and what may not
// belong to a SAUCE record is converted as soon as it arrives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/integration/terminal_checks.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_run.h"

namespace mcidwex::testing {
namespace {

constexpr int kCountRow = 6;  // two-file mode

// The count the screen shows; 0 before the first pair.
long shown_count(const TerminalRun& t) {
    const std::string row = t.row_text(kCountRow);
    const std::string label = "MCI Codes Converted: ";
    const std::size_t at = row.find(label);
    return at == std::string::npos ? 0 : std::stol(row.substr(at + label.size()));
}

// Where each pair of `in` ends in its conversion.
std::vector<std::size_t> pair_ends(const std::string& in) {
    std::vector<std::size_t> ends;
    std::size_t out = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '@') {
            ++out;
            continue;
        }
        const std::size_t end = std::min(i + 2, in.size());
        out += reference_convert(in.substr(i, end - i)).out.size();
        ends.push_back(out);
        i = end - 1;
    }
    return ends;
}

// What a file holds; empty while it does not exist.
std::string held_by(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

long pairs_within(const std::vector<std::size_t>& ends, std::size_t bytes) {
    return std::upper_bound(ends.begin(), ends.end(), bytes) - ends.begin();
}

// The output is a FIFO of one page that the test empties a page at a time: after each page,
// once the run has filled the FIFO again, the count is that of what the FIFO has taken.
TEST(LiveCount, ASlowOutputIsCountedPieceByPiece) {
    std::string in;
    while (in.size() < 200 * 1024) in += "Menu @g item @F line\r\n";
    const std::string converted = reference_convert(in).out;
    const std::vector<std::size_t> ends = pair_ends(in);
    TempDir dir;
    dir.write("in.ans", in);
    ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0644), 0);
    const int reader = ::open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int page = static_cast<int>(::sysconf(_SC_PAGESIZE));
    ASSERT_EQ(::fcntl(reader, F_SETPIPE_SZ, page), page);

    TerminalRun t({"in.ans", "out"}, {.cwd = dir.path()});
    std::string taken;
    const auto queued = [&] {
        int n = 0;
        ::ioctl(reader, FIONREAD, &n);
        return static_cast<std::size_t>(n);
    };
    std::vector<char> piece(static_cast<std::size_t>(page));
    while (taken.size() < converted.size()) {
        ASSERT_TRUE(t.wait_until([&] {
            return queued() == piece.size() || taken.size() + queued() == converted.size();
        })) << taken.size();
        const std::size_t held = taken.size() + queued();
        ASSERT_TRUE(t.wait_until([&] { return shown_count(t) == pairs_within(ends, held); }))
            << "output has taken " << held << " bytes, the screen shows " << shown_count(t);
        const ssize_t n = ::read(reader, piece.data(), piece.size());
        ASSERT_GT(n, 0);
        taken.append(piece.data(), static_cast<std::size_t>(n));
    }
    ::close(reader);
    EXPECT_EQ(t.wait_for_exit().code, 0);
    EXPECT_EQ(taken, converted);
    EXPECT_EQ(shown_count(t), static_cast<long>(ends.size()));
}

// The input is a FIFO the test writes piece by piece: after each piece, the output holds the
// conversion of everything but what may still belong to SAUCE data, and the screen its count.
TEST(LiveCount, ASlowInputIsConvertedAsItComes) {
    struct Piece {
        std::string bytes;
        std::size_t held;  // bytes at the end of all sent so far that may still be SAUCE data
    };
    struct Case {
        std::string what;
        std::vector<Piece> pieces;
    };
    for (const Case& c : {
             Case{"pairs", {{"ab@g", 0}, {"cd@F\r\n", 0}, {"@g@g", 0}}},
             Case{"an EOF byte, then pairs", {{"abc\x1a", 1}, {"@g", 0}, {"@g", 0}, {"x@g", 0}}},
             Case{"what may start a record", {{"x@gSAU", 3}, {"CE", 5}, {"!@g", 0}}},
         }) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        HeldInput input(dir / "fifo");
        TerminalRun t({"fifo", "out.ans"}, {.cwd = dir.path()});
        std::string sent;
        for (const Piece& p : c.pieces) {
            input.write(p.bytes);
            sent += p.bytes;
            const ReferenceResult expected =
                reference_convert(std::string_view(sent).substr(0, sent.size() - p.held));
            ASSERT_TRUE(t.wait_until([&] {
                return held_by(dir / "out.ans") == expected.out && shown_count(t) == expected.pairs;
            })) << "sent "
                << sent.size() << " bytes; the output holds " << held_by(dir / "out.ans").size()
                << ", the screen shows " << shown_count(t);
        }
        input.close();
        EXPECT_EQ(t.wait_for_exit().code, 0);
        EXPECT_EQ(dir.read("out.ans"), reference_convert(sent).out);
    }
}

}  // namespace
}  // namespace mcidwex::testing
