#include "screen/redirected_console.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/error_sites.h"
#include "base/fatal_error.h"
#include "screen/count_lines.h"
#include "screen/key_wait.h"
#include "screen/quiet_terminal.h"
#include "screen/screen_model.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::RedirectedConsole& kSites = kErrorSites.redirected_console;
// Lines of counts go on a thread of their own from this many at once: fewer are not worth one.
constexpr std::uint64_t kLinesForThread = 4096;

// A regular file or the null device: writing to it never waits for a reader.
bool never_stalls(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    return S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3));
}

}  // namespace

RedirectedConsole::RedirectedConsole(int fd, std::optional<GlyphTable> glyphs)
    : out_(fd),
      glyphs_(std::move(glyphs)),
      lines_on_thread_(!glyphs_ && never_stalls(fd)),
      transcript_(out_) {}

RedirectedConsole::RedirectedConsole(int fd, std::size_t buffer_size,
                                     std::optional<GlyphTable> glyphs)
    : out_(fd, buffer_size),
      glyphs_(std::move(glyphs)),
      lines_on_thread_(!glyphs_ && never_stalls(fd)),
      transcript_(out_) {}

RedirectedConsole::RedirectedConsole(int fd, std::span<char> storage)
    : out_(fd, storage), lines_on_thread_(never_stalls(fd)), transcript_(out_) {}

bool RedirectedConsole::interactive() const {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(out_.fd()) == 1 && in_foreground(STDIN_FILENO);
}

void RedirectedConsole::wait_for_key() {
    flush();
    wait_for_key_on_stdin();
}

void RedirectedConsole::set_colour(int n) {
    if (n < 0 || n > 31) fail(Error::IllegalFunctionCall, kSites.set_colour);
}

void RedirectedConsole::locate(int row, int column) {
    if (row < 1 || row > ScreenModel::kRows || column < 1 || column > ScreenModel::kColumns) {
        fail(Error::IllegalFunctionCall, kSites.locate);
    }
}

void RedirectedConsole::tab_to_column(int n) {
    settle();
    const long target = (std::max(n, 1) - 1) % ScreenModel::kColumns + 1;
    if (column_ > target) line_end();
    while (column_ < target) {
        out_.append(' ');
        ++column_;
    }
}

void RedirectedConsole::write_text(std::string_view text) {
    settle();
    const auto length = static_cast<long>(text.size());
    if (length > 0 && column_ != 1 && column_ + length - 1 > ScreenModel::kColumns) line_end();
    put(text);
    column_ += length;
}

void RedirectedConsole::write_line(std::string_view text) {
    write_text(text);
    line_end();
}

// The five operations without going through the interface for each.
void RedirectedConsole::write_labelled_number(int row, int column, int label_colour,
                                              std::string_view label, int number_colour,
                                              std::string_view number_text) {
    RedirectedConsole::locate(row, column);
    RedirectedConsole::set_colour(label_colour);
    RedirectedConsole::write_text(label);
    RedirectedConsole::set_colour(number_colour);
    RedirectedConsole::write_line(number_text);
}

// One line per count. The first may start after other text on the row; from there on each
// starts in column 1, and when every count's text fits on the row after the label, a line is
// the label, the count's text and a line end: only its digits change from one to the next.
// Many such lines, to an output that never stalls, are built and written on a thread of their
// own (their first one too, when the row is empty).
void RedirectedConsole::write_labelled_counts(int row, int column, int label_colour,
                                              std::string_view label, int number_colour,
                                              std::uint64_t first, std::uint64_t last) {
    if (first > last) return;
    const bool fit = label.size() + kLongestCountText <= ScreenModel::kColumns && !glyphs_;
    if (fit && lines_on_thread_ && (column_ == 1 || transcript_.running())) {
        RedirectedConsole::locate(row, column);
        RedirectedConsole::set_colour(label_colour);
        RedirectedConsole::set_colour(number_colour);
        if (transcript_.running() || (last - first >= kLinesForThread && transcript_.start())) {
            if (column_ != 1) {
                RedirectedConsole::write_labelled_number(row, column, label_colour, label,
                                                         number_colour, count_text(first));
                if (first++ == last) return;
            }
            transcript_.add(label, first, last);
            return;
        }
    }
    CountingText count(first);
    RedirectedConsole::write_labelled_number(row, column, label_colour, label, number_colour,
                                             count.text());
    if (first == last) return;
    if (fit) {
        CountLines lines(label, first + 1);
        const std::size_t room = std::min<std::size_t>(out_.capacity(), 16 * 1024);
        while (lines.next() <= last) {
            const std::size_t put = lines.put(out_.room_for(room), room, last);
            out_.added(put);
            // A line longer than the sink: the rest as single lines.
            if (put == 0) break;
        }
        if (lines.next() > last) return;
        count = CountingText(lines.next() - 1);
    }
    while (count.count() != last) {
        count.step();
        RedirectedConsole::write_labelled_number(row, column, label_colour, label, number_colour,
                                                 count.text());
    }
}

void RedirectedConsole::line_end() {
    out_.append("\r\n");
    column_ = 1;
}

void RedirectedConsole::put(std::string_view bytes) {
    if (!glyphs_) [[likely]] {
        out_.append(bytes);
        return;
    }
    for (char c : bytes) out_.append((*glyphs_)[static_cast<std::uint8_t>(c)]);
}

}  // namespace mcidwex
