#include "core/text_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/thread_spares.h"

namespace mcidwex {
namespace {

using namespace std::chrono_literals;

// A SAUCE record: 128 bytes beginning "SAUCE00", announcing `comments` comment lines. Its
// author holds an at sign, and its numeric fields NUL and other bytes.
std::string record(int comments) {
    std::string r = "SAUCE00";
    r += std::string("Menu").append(31, ' ');
    r += std::string("sysop@board").append(9, ' ');
    r += std::string("Zalverin").append(12, ' ');
    r += "20261224";
    r += std::string("\x10\x27\x00\x00", 4);          // FileSize
    r += std::string("\x01\x01\x50\x00\x19\x00", 6);  // DataType, FileType, TInfo1, TInfo2
    r += std::string(4, '\0');                        // TInfo3, TInfo4
    r += static_cast<char>(comments);
    r += '\x01';  // TFlags
    r += std::string("IBM VGA").append(15, '\0');
    EXPECT_EQ(r.size(), 128u);
    return r;
}

std::string comment_block(int lines) {
    std::string block = "COMNT";
    for (int i = 0; i < lines; ++i) block += std::string("comment @g line ").append(48, '.');
    return block;
}

struct Split {
    std::string text;
    std::string sauce;
    friend bool operator==(const Split&, const Split&) = default;
};

Split read_all(FileHandle& input) {
    TextReader reader(input);
    Split got;
    for (std::string_view piece; !(piece = reader.next_text()).empty();) got.text += piece;
    got.sauce = reader.sauce();
    EXPECT_TRUE(reader.next_text().empty());
    return got;
}

// Through a file on disk.
Split read_as_file(const std::string& bytes) {
    FileHandle file(::memfd_create("input", MFD_CLOEXEC));
    EXPECT_EQ(::write(file.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
    return read_all(file);
}

// Through a pipe whose writer sends a few bytes at a time, so the reader gets small reads.
Split read_through_pipe(const std::string& bytes, std::size_t chunk) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    FileHandle read_end(fds[0]);
    std::thread writer([&bytes, chunk, fd = fds[1]] {
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const std::size_t n = std::min(chunk, bytes.size() - at);
            if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
            if (at % (chunk * 64) == 0) std::this_thread::sleep_for(50us);
        }
        ::close(fd);
    });
    Split got = read_all(read_end);
    writer.join();
    return got;
}

TEST(TextReader, SplitsOffTheSauceDataAtTheEnd) {
    const std::string text = "\x1b[1;34m@g Menu @F\r\n";
    struct Case {
        std::string name;
        std::string in;
        Split expected;
    };
    const std::string long_text = [] {
        std::string t;
        while (t.size() < 700000) t += "@g line of text\x1a\r\n";
        return t;
    }();
    for (const Case& c : {
             Case{"no record", text, {text, ""}},
             Case{"record", text + record(0), {text, record(0)}},
             Case{"EOF byte and record", text + "\x1a" + record(0), {text, "\x1a" + record(0)}},
             Case{"only the EOF byte right before counts",
                  text + "\x1a\x1a" + record(0),
                  {text + "\x1a", "\x1a" + record(0)}},
             Case{"comments",
                  text + "\x1a" + comment_block(2) + record(2),
                  {text, "\x1a" + comment_block(2) + record(2)}},
             Case{"comments without EOF byte",
                  text + comment_block(1) + record(1),
                  {text, comment_block(1) + record(1)}},
             Case{"announced comments that are not there",
                  text + "\x1a" + std::string(5 + 64 * 2, 'x') + record(2),
                  {text + "\x1a" + std::string(5 + 64 * 2, 'x'), record(2)}},
             Case{"a bad COMNT, the EOF byte before the record",
                  text + "COMNX" + std::string(64, 'x') + "\x1a" + record(1),
                  {text + "COMNX" + std::string(64, 'x'), "\x1a" + record(1)}},
             Case{"more comments announced than the input holds",
                  "COMNT" + record(255),
                  {"COMNT", record(255)}},
             Case{"the record alone", record(0), {"", record(0)}},
             Case{"255 comments after a long text",
                  long_text + "\x1a" + comment_block(255) + record(255),
                  {long_text, "\x1a" + comment_block(255) + record(255)}},
             Case{"shorter than a record", "SAUCE00 short", {"SAUCE00 short", ""}},
             Case{"signature one byte early", record(0) + "x", {record(0) + "x", ""}},
             Case{"signature one byte late",
                  "x" + record(0).substr(0, 127),
                  {"x" + record(0).substr(0, 127), ""}},
             Case{"other version",
                  text + "SAUCE01" + record(0).substr(7),
                  {text + "SAUCE01" + record(0).substr(7), ""}},
             Case{"empty", "", {"", ""}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(read_as_file(c.in) == c.expected);
        for (std::size_t chunk : {1, 7, 4096}) {
            if (chunk == 1 && c.in.size() > 100000) continue;
            SCOPED_TRACE(chunk);
            EXPECT_TRUE(read_through_pipe(c.in, chunk) == c.expected);
        }
    }
}

// A writer that pauses: what cannot belong to SAUCE data is given out before the input ends,
// and what may (here the start of "SAUCE00") is held back.
TEST(TextReader, GivesOutCertainTextOfASlowInputWithoutWaitingForItsEnd) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    FileHandle read_end(fds[0]);
    std::atomic<bool> closed = false;
    ASSERT_EQ(::write(fds[1], "a@gbSAU", 7), 7);
    std::thread writer([&closed, fd = fds[1]] {
        std::this_thread::sleep_for(300ms);
        closed = true;
        ::close(fd);
    });
    TextReader reader(read_end);
    EXPECT_EQ(reader.next_text(), "a@gb");
    EXPECT_FALSE(closed);
    EXPECT_EQ(reader.next_text(), "SAU");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(reader.next_text().empty());
    EXPECT_TRUE(reader.sauce().empty());
    writer.join();
}

// Piece by piece through a pipe, each piece read before the next is written: what cannot
// belong to SAUCE data any more comes out at once, only what still may is held back.
TEST(TextReader, HoldsBackOnlyWhatMayStillBeSauceData) {
    struct Step {
        std::string written;
        std::string given;  // the piece that comes out of it
    };
    struct Case {
        std::string what;
        std::vector<Step> steps;
    };
    const std::string line(64, '-');
    for (const Case& c : {
             Case{"an EOF byte", {{"abc\x1a", "abc"}, {"@g", "\x1a@g"}, {"@g", "@g"}}},
             Case{"two EOF bytes",
                  {{"a\x1a\x1a", "a\x1a"},
                   {"b",
                    "\x1a"
                    "b"}}},
             Case{"a signature begun", {{"xSAU", "x"}, {"CE", ""}, {"!y", "SAUCE!y"}}},
             Case{"a signature whole", {{"xSAUCE00", "x"}, {std::string(121, 'r'), ""}, {"z", ""}}},
             Case{"a comment block before a possible record",
                  {{"tCOMNT" + line + "SAUCE00", "t"}, {"q", ""}}},
             Case{"a comment block whose record cannot come any more",
                  {{"tCOMNT" + line + "xx", "t"},
                   {std::string(64 * 255, 'w'),
                    "COMNT" + line + "xx" + std::string(64 * 255, 'w')}}},
         }) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        FileHandle read_end(fds[0]);
        TextReader reader(read_end);
        std::string all;
        std::string given;
        for (const Step& step : c.steps) {
            ASSERT_EQ(::write(fds[1], step.written.data(), step.written.size()),
                      static_cast<ssize_t>(step.written.size()));
            all += step.written;
            if (step.given.empty()) continue;
            std::string piece(reader.next_text());
            EXPECT_EQ(piece, step.given);
            given += piece;
        }
        ::close(fds[1]);
        for (std::string_view piece; !(piece = reader.next_text()).empty();) given += piece;
        EXPECT_EQ(given + std::string(reader.sauce()), all);
    }
}

// A small file gets a buffer of its own size; one that has grown since it was opened is read
// to its new end, its SAUCE data split off there.
TEST(TextReader, ReadsAFileThatGrewAfterItWasOpenedToItsNewEnd) {
    const std::string first = "@g a small screen\r\n";
    std::string more;
    while (more.size() < 600000) more += "@F and a line it grew by\r\n";
    const std::string sauce = "\x1a" + comment_block(3) + record(3);
    FileHandle file(::memfd_create("input", MFD_CLOEXEC));
    ASSERT_EQ(::write(file.fd(), first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
    TextReader reader(file);
    ASSERT_EQ(reader.regular_size(), first.size());
    const std::string grown = more + sauce;
    ASSERT_EQ(::pwrite(file.fd(), grown.data(), grown.size(), static_cast<off_t>(first.size())),
              static_cast<ssize_t>(grown.size()));
    std::string text;
    for (std::string_view piece; !(piece = reader.next_text()).empty();) text += piece;
    EXPECT_TRUE(text == first + more);
    EXPECT_EQ(reader.sauce(), sauce);
}

// A reader given what a reader before it kept: a file that came in one read is given again
// from memory (the file rewritten meanwhile shows it is not read again), split alike; a file
// that took more reads is read again from its start.
TEST(TextReader, GivesTheNextReaderAKeptFileWithoutReadingItAgain) {
    const std::string sauce = "\x1a" + comment_block(1) + record(1);
    std::string large;
    while (large.size() < 600000) large += "@F a line of a large screen\r\n";
    for (const std::string& text : {std::string("@g a small screen\r\n"), large}) {
        FileHandle file(::memfd_create("input", MFD_CLOEXEC));
        const std::string bytes = text + sauce;
        ASSERT_EQ(::write(file.fd(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        ASSERT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
        KeptInput kept(bytes.size());
        const auto read_with = [&](KeptInput& k) {
            TextReader reader(file, {}, &k);
            Split got;
            for (std::string_view piece; !(piece = reader.next_text()).empty();) got.text += piece;
            got.sauce = reader.sauce();
            return got;
        };
        EXPECT_EQ(read_with(kept), (Split{text, sauce}));
        EXPECT_EQ(kept.whole(), text.size() < 1000);
        // The same length, other bytes: only a reader that reads again sees them.
        const std::string rewritten(bytes.size(), 'x');
        ASSERT_EQ(::pwrite(file.fd(), rewritten.data(), rewritten.size(), 0),
                  static_cast<ssize_t>(rewritten.size()));
        const Split again = read_with(kept);
        const Split expected = kept.whole() ? Split{text, sauce} : Split{rewritten, ""};
        EXPECT_EQ(again, expected);
    }
}

// A thread keeps a small read buffer from one reader for the next: files of every size after
// one another each give exactly their own bytes, and a file kept for its next reader keeps
// its bytes while other files are read meanwhile.
TEST(TextReader, FilesOneAfterAnotherOnOneThreadEachGiveTheirOwnBytes) {
    const ThreadSpares spares;  // as a job holds them
    const std::string sauce = "\x1a" + record(0);
    const auto text_of = [](std::size_t size, char fill) {
        std::string text(size, fill);
        for (std::size_t i = 0; i < size; i += 97) text[i] = '@';
        return text;
    };
    std::size_t round = 0;
    for (const std::size_t size : {3000, 100, 20'000, 3000, 0, 70'000, 50, 300'000, 4096}) {
        SCOPED_TRACE(size);
        const std::string text = text_of(size, static_cast<char>('a' + round++ % 26));
        EXPECT_EQ(read_as_file(text), (Split{text, ""}));
        EXPECT_EQ(read_as_file(text + sauce), (Split{text, sauce}));
    }
    const auto kept_file = [](const std::string& bytes) {
        FileHandle file(::memfd_create("input", MFD_CLOEXEC));
        EXPECT_EQ(::write(file.fd(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        EXPECT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
        return file;
    };
    const auto read_with = [](FileHandle& file, KeptInput& kept) {
        TextReader reader(file, {}, &kept);
        std::string got;
        for (std::string_view piece; !(piece = reader.next_text()).empty();) got += piece;
        return got;
    };
    const std::string first = text_of(5000, 'f');
    const std::string second = text_of(2000, 's');
    FileHandle first_file = kept_file(first);
    FileHandle second_file = kept_file(second);
    KeptInput first_kept(first.size());
    KeptInput second_kept(second.size());
    EXPECT_EQ(read_with(first_file, first_kept), first);
    EXPECT_EQ(read_as_file(text_of(3000, 'x')), (Split{text_of(3000, 'x'), ""}));
    EXPECT_EQ(read_with(second_file, second_kept), second);
    ASSERT_TRUE(first_kept.whole());
    ASSERT_TRUE(second_kept.whole());
    EXPECT_EQ(read_with(first_file, first_kept), first);
    EXPECT_EQ(read_with(second_file, second_kept), second);
}

}  // namespace
}  // namespace mcidwex
