/*
 * Keeps at most one overprinted progress line on a terminal and puts lasting lines in its place.
 * progress_shown_ links the methods: show_progress() sets it, and the others erase the line only
 * while it is set, then reset it. Text passes through for_terminal() before escape sequences are
 * added, so these reach the terminal intact.
 */
#include "linux_cli/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/run_signals.h"
#include "linux_cli/control_bytes.h"

namespace mcidwex {
namespace {

constexpr std::string_view kEraseLine = "\r\x1b[K";
constexpr int kDefaultWidth = 80;
constexpr std::size_t kSinkSize = 4096;

bool starts_character(unsigned char c) {
    return (c & 0xC0) != 0x80;  // not a UTF-8 continuation byte
}

// Past the sink, whose lines are flushed as they are printed.
void write_directly(int fd, std::string_view bytes) noexcept {
    // A write may take only part of the bytes, so the rest is tried again; an error other than
    // EINTR ends the attempt.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

StatusLine::StatusLine(int fd) : fd_(fd), sink_(fd, kSinkSize) {
    terminal_ = ::isatty(fd) == 1;
    const char* term = std::getenv("TERM");
    smart_ = terminal_ && term != nullptr && std::string_view(term) != "dumb";
}

int StatusLine::width() const {
    winsize size{};
    // A terminal may report 0 columns when its size is not set; the default then stands in.
    if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultWidth;
    return size.ws_col;
}

std::string StatusLine::for_terminal(std::string_view text) const {
    return terminal_ ? with_control_bytes_replaced(text) : std::string(text);
}

void StatusLine::show_progress(std::string_view text, bool acknowledges_ending) {
    if (!smart_) return;
    std::string line = for_terminal(text);
    // One column short of the width, so the cursor never wraps to the next row.
    const int columns = width() - 1;
    // Counts characters, not bytes, and cuts where the first one too many starts, so no UTF-8
    // sequence is split: at width 80, 79 characters stay and the 80th goes with all after it.
    int shown = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!starts_character(static_cast<unsigned char>(line[i]))) continue;
        if (shown == columns) {
            line.resize(i);
            break;
        }
        ++shown;
    }
    // The flag matters too: after print() the same text has to be drawn again.
    if (progress_shown_ && line == last_progress_) return;
    last_progress_ = line;
    progress_shown_ = true;
    // The new text goes over the old before the rest of the row is erased, which removes the tail
    // of a longer line.
    write_all(std::string("\r") + line + "\x1b[K", !acknowledges_ending);
}

void StatusLine::print(std::string_view line) {
    std::string bytes;
    if (progress_shown_) bytes = kEraseLine;
    progress_shown_ = false;
    bytes += for_terminal(line);
    bytes += '\n';
    write_all(bytes, false);
}

void StatusLine::print_without_memory(std::string_view line) noexcept {
    if (progress_shown_) write_directly(fd_, kEraseLine);
    progress_shown_ = false;
    write_directly(fd_, line);
    write_directly(fd_, "\n");
}

void StatusLine::clear_progress() {
    if (!progress_shown_) return;
    progress_shown_ = false;
    write_all(kEraseLine, false);
}

void StatusLine::write_all(std::string_view bytes, bool may_drop) {
    // A progress line is not worth waiting for once the run is asked to end.
    if (may_drop && ending_requested()) return;
    sink_.append(bytes);
    sink_.flush();
}

}  // namespace mcidwex
