#include "core/text_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/file_errors.h"
#include "core/mapped_input.h"

namespace mcidwex {
namespace {

constexpr Site kSiteRead{0x0103, 0x0010};

constexpr std::size_t kRecordSize = 128;
constexpr std::size_t kCommentLineSize = 64;
constexpr std::size_t kCommentsField = 104;
constexpr char kEndOfFile = 26;
// The most SAUCE data there can be: the EOF byte, "COMNT" and 255 comment lines, the record.
// Until the input ends, this many bytes of it are held back.
constexpr std::size_t kHeldBack = 1 + 5 + kCommentLineSize * 255 + kRecordSize;
constexpr std::size_t kBlockSize = 256 * 1024;

// How many bytes at the end of `tail` are SAUCE data: the record (its last 128 bytes, when
// they begin with "SAUCE00"), the comment block the record announces (when it is there and
// begins with "COMNT"), and the EOF byte right before them. 0 when the input does not end in
// a well-formed record. `tail` holds the input's last kHeldBack bytes, or all of a shorter one.
std::size_t sauce_size(std::string_view tail) {
    if (tail.size() < kRecordSize ||
        !tail.substr(tail.size() - kRecordSize).starts_with("SAUCE00")) {
        return 0;
    }
    std::size_t size = kRecordSize;
    const auto comment_lines =
        static_cast<std::uint8_t>(tail[tail.size() - kRecordSize + kCommentsField]);
    const std::size_t comment_block = 5 + kCommentLineSize * comment_lines;
    if (comment_lines > 0 && tail.size() >= size + comment_block &&
        tail.substr(tail.size() - size - comment_block).starts_with("COMNT")) {
        size += comment_block;
    }
    if (tail.size() > size && tail[tail.size() - size - 1] == kEndOfFile) ++size;
    return size;
}

// SAUCE data begins with the EOF byte, "COMNT" or "SAUCE00": whether it may begin at the
// start of `rest`, the bytes so far from some place to the end of what has come in.
bool may_begin_sauce(std::string_view rest) {
    if (rest[0] == kEndOfFile) return true;
    for (const std::string_view start : {std::string_view("COMNT"), std::string_view("SAUCE00")}) {
        const std::size_t n = std::min(rest.size(), start.size());
        if (rest.substr(0, n) == start.substr(0, n)) return true;
    }
    return false;
}

// How many of the first bytes of what has come in cannot belong to SAUCE data, whatever
// follows: those before the first place where it may begin.
std::size_t certain_text_size(std::string_view held) {
    std::size_t size = 0;
    while (size < held.size() && !may_begin_sauce(held.substr(size))) ++size;
    return size;
}

}  // namespace

// A regular file is given out in place up to the last bytes held back, which are read like
// any input's. The buffer holds `size` bytes read and not yet done with; the first `given` of
// them are the piece given out last. Once the input has ended, the last `sauce` bytes are the
// SAUCE data.
struct TextReader::State {
    explicit State(FileHandle& in) : State(in, regular_size(in)) {}
    State(FileHandle& in, std::optional<std::size_t> regular)
        : input(in), input_may_wait(!regular), mapped(in.fd(), regular.value_or(0), kHeldBack) {}

    // A regular file's size; none for any other input, or one that cannot be looked at.
    static std::optional<std::size_t> regular_size(const FileHandle& in) {
        struct stat st;
        if (::fstat(in.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return static_cast<std::size_t>(st.st_size);
    }

    FileHandle& input;
    const bool input_may_wait;
    MappedInput mapped;
    bool mapped_part_over = false;
    std::unique_ptr<char[]> buffer{new char[kBlockSize + kHeldBack]};
    std::size_t size = 0;
    std::size_t given = 0;
    bool ended = false;
    std::size_t sauce = 0;
};

TextReader::TextReader(FileHandle& input) : state_(std::make_unique<State>(input)) {}

TextReader::~TextReader() = default;

std::string_view TextReader::next_text() {
    State& s = *state_;
    char* const buffer = s.buffer.get();
    // What was held back moves to the front; the last piece is done with.
    std::memmove(buffer, buffer + s.given, s.size - s.given);
    s.size -= s.given;
    s.given = 0;
    if (s.ended) return {};
    if (!s.mapped_part_over) {
        const std::string_view window = s.mapped.next_window();
        if (!window.empty()) return window;
        s.mapped_part_over = true;
        if (const int err = s.mapped.resume_reading(); err != 0)
            fail(error_for_read(err), kSiteRead);
    }
    for (;;) {
        // Before waiting for a slow writer, what is certainly text goes out, so that a slow
        // input is converted as it comes.
        if (s.input_may_wait && s.size > 0 && !s.input.ready_to_read()) {
            s.given = certain_text_size({buffer, s.size});
            if (s.given > 0) return {buffer, s.given};
        }
        const std::size_t n =
            s.input.read_some(buffer + s.size, kBlockSize + kHeldBack - s.size, kSiteRead);
        if (n == 0) break;
        s.size += n;
        if (s.size > kHeldBack) {
            s.given = s.size - kHeldBack;
            return {buffer, s.given};
        }
    }
    // The input has ended: what it holds before its SAUCE data is the last of the text.
    s.ended = true;
    s.sauce = sauce_size({buffer, s.size});
    s.given = s.size - s.sauce;
    return {buffer, s.given};
}

std::string_view TextReader::sauce() const {
    const State& s = *state_;
    return {s.buffer.get() + s.size - s.sauce, s.sauce};
}

bool TextReader::last_text_whole() const {
    return state_->mapped.window_whole();
}

bool TextReader::may_wait() const {
    return !state_->ended && state_->input_may_wait && !state_->input.ready_to_read();
}

}  // namespace mcidwex
