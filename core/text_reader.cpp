#include "core/text_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/error_sites.h"
#include "base/file_errors.h"
#include "core/thread_spares.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::Conversion& kSites = kErrorSites.conversion;

constexpr std::size_t kRecordSize = 128;
constexpr std::size_t kCommentLineSize = 64;
constexpr std::size_t kMaxCommentLines = 255;
constexpr std::size_t kCommentsField = 104;
constexpr char kEndOfFile = 26;
constexpr std::string_view kRecordStart = "SAUCE00";
constexpr std::string_view kCommentStart = "COMNT";
// The most SAUCE data there can be: the EOF byte, "COMNT" and 255 comment lines, the record.
constexpr std::size_t kLongestSauce = 1 + 5 + kCommentLineSize * kMaxCommentLines + kRecordSize;
// Reads go into whole pages of one buffer; what is held back waits right before them.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kHeldRoom = (kLongestSauce + kPage - 1) / kPage * kPage;

std::size_t whole_pages(std::uint64_t bytes) {
    return static_cast<std::size_t>((bytes + kPage - 1) / kPage * kPage);
}

// How many bytes at the end of `tail` are SAUCE data: the record (its last 128 bytes, when
// they begin with "SAUCE00"), the comment block the record announces (when it is there and
// begins with "COMNT"), and the EOF byte right before them. 0 when the input does not end in
// a well-formed record. `tail` holds the input's last kLongestSauce bytes, or all of it.
std::size_t sauce_size(std::string_view tail) {
    if (tail.size() < kRecordSize ||
        !tail.substr(tail.size() - kRecordSize).starts_with(kRecordStart)) {
        return 0;
    }
    std::size_t size = kRecordSize;
    const auto comment_lines =
        static_cast<std::uint8_t>(tail[tail.size() - kRecordSize + kCommentsField]);
    const std::size_t comment_block = 5 + kCommentLineSize * comment_lines;
    if (comment_lines > 0 && tail.size() >= size + comment_block &&
        tail.substr(tail.size() - size - comment_block).starts_with(kCommentStart)) {
        size += comment_block;
    }
    if (tail.size() > size && tail[tail.size() - size - 1] == kEndOfFile) ++size;
    return size;
}

// Whether what has come in from some place on agrees with `start` as far as it goes.
bool may_start_with(std::string_view rest, std::string_view start) {
    const std::size_t n = std::min(rest.size(), start.size());
    return rest.substr(0, n) == start.substr(0, n);
}

// Whether a record may begin at `at` of what has come in, whatever follows: it agrees with
// "SAUCE00" and leaves no more than a record's length after it. When it announces comment
// lines already, `lines` is their number.
bool may_begin_record(std::string_view held, std::size_t at, std::optional<std::size_t>& lines) {
    const std::string_view rest = held.substr(at);
    if (rest.size() > kRecordSize || !may_start_with(rest, kRecordStart)) return false;
    lines.reset();
    if (rest.size() > kCommentsField) lines = static_cast<std::uint8_t>(rest[kCommentsField]);
    return true;
}

// Whether a comment block may begin at `at`: it agrees with "COMNT", and some number of lines
// after it ends where a record may begin (or will begin, after what has come in so far).
bool may_begin_comments(std::string_view held, std::size_t at) {
    if (!may_start_with(held.substr(at), kCommentStart)) return false;
    for (std::size_t lines = 1; lines <= kMaxCommentLines; ++lines) {
        const std::size_t record = at + 5 + kCommentLineSize * lines;
        if (record >= held.size()) return true;
        std::optional<std::size_t> announced;
        if (may_begin_record(held, record, announced) && announced.value_or(lines) == lines) {
            return true;
        }
    }
    return false;
}

// How many of the first bytes of what has come in cannot belong to SAUCE data, whatever
// follows: those before the earliest place where the EOF byte, a comment block or a record
// may still begin.
std::size_t certain_text_size(std::string_view held) {
    std::size_t start = held.size();
    const std::size_t earliest_comments =
        held.size() > kLongestSauce ? held.size() - kLongestSauce : 0;
    for (std::size_t at = earliest_comments; at < held.size(); ++at) {
        const void* c = std::memchr(held.data() + at, 'C', held.size() - at);
        if (c == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const char*>(c) - held.data());
        if (may_begin_comments(held, at)) {
            start = at;
            break;
        }
    }
    const std::size_t earliest_record = held.size() > kRecordSize ? held.size() - kRecordSize : 0;
    for (std::size_t at = earliest_record; at < start; ++at) {
        std::optional<std::size_t> lines;
        if (held[at] == 'S' && may_begin_record(held, at, lines)) {
            start = at;
            break;
        }
    }
    if (start > 0 && held[start - 1] == kEndOfFile) --start;
    return start;
}

}  // namespace

namespace {

// A read buffer this small at most is kept by its thread for the next reader: a job reading
// screens one after the other then allocates none for them.
constexpr std::size_t kSpareMost = 128 * 1024;

// Plain, so that nothing is registered to free it at the thread's end (ThreadSpares does).
struct SpareBuffer {
    char* bytes = nullptr;
    std::size_t size = 0;
};

thread_local SpareBuffer this_threads_spare;

SpareBuffer& spare_buffer() {
    return this_threads_spare;
}

}  // namespace

void KeptInput::Free::operator()(char* p) const {
    SpareBuffer& spare = spare_buffer();
    if (size > kSpareMost || size <= spare.size || !ThreadSpares::held()) {
        std::free(p);
        return;
    }
    std::free(spare.bytes);
    spare.bytes = p;
    spare.size = size;
}

// The buffer (or the one of several that the next piece comes from): held-back bytes right
// before `reads`, where each read goes. The text not yet
// given out starts at `begin` and ends at `end`.
// A regular file smaller than a read gets a buffer its own size: a few KiB come from the
// allocator's free memory, where the full buffer would be mapped and unmapped for each file.
// Should it have grown since it was opened, the full buffer takes over.
void TextReader::free_spare_buffer() noexcept {
    std::free(this_threads_spare.bytes);
    this_threads_spare = SpareBuffer{};
}

struct TextReader::State {
    State(FileHandle& in, Waiting wait, KeptInput* keep)
        : input(in), waiting(std::move(wait)), kept_input(keep) {
        if (kept_input == nullptr) {
            learn_size();
        } else if (kept_input->whole()) {
            // Given again from what the reader before read.
            regular_left = kept_input->size_;
            replaying = true;
            return;
        } else {
            regular_left = kept_input->size_;
            if (kept_input->read_ && ::lseek(in.fd(), 0, SEEK_SET) != 0) {
                fail(error_for_read(errno), kSites.read);
            }
            kept_input->read_ = true;
        }
        if (regular_left && *regular_left < kReadSize) {
            // One page more than the file, so the read that finds its end is asked for room.
            read_room = whole_pages(*regular_left + 1);
            held_room = std::min(kHeldRoom, whole_pages(*regular_left));
        }
    }

    void learn_size() {
        struct stat st;
        if (::fstat(input.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        const off_t position = ::lseek(input.fd(), 0, SEEK_CUR);
        if (position >= 0 && position <= st.st_size) {
            regular_left = static_cast<std::uint64_t>(st.st_size - position);
        }
    }

    // A page-aligned buffer of at least `size` bytes: the spare one where it is large enough.
    static std::unique_ptr<char, KeptInput::Free> read_buffer(std::size_t size) {
        SpareBuffer& spare = spare_buffer();
        if (spare.bytes != nullptr && spare.size >= size) {
            std::unique_ptr<char, KeptInput::Free> taken(spare.bytes, KeptInput::Free{spare.size});
            spare.bytes = nullptr;
            spare.size = 0;
            return taken;
        }
        char* const bytes = static_cast<char*>(std::aligned_alloc(kPage, size));
        if (bytes == nullptr) throw std::bad_alloc();
        return std::unique_ptr<char, KeptInput::Free>(bytes, KeptInput::Free{size});
    }

    // `count` buffers of `held` bytes for held-back bytes and `read` for each read; what is
    // held back moves to the first.
    void allocate(std::size_t held, std::size_t read, std::size_t count = 1) {
        std::vector<std::unique_ptr<char, KeptInput::Free>> fresh;
        fresh.reserve(count);
        for (std::size_t k = 0; k < count; ++k) fresh.push_back(read_buffer(held + read));
        held_room = held;
        read_room = read;
        const auto kept = static_cast<std::size_t>(end - begin);
        char* const old_begin = begin;
        current = 0;
        reads = fresh[0].get() + held;
        if (kept > 0) std::memcpy(reads - kept, old_begin, kept);
        buffers = std::move(fresh);
        begin = reads - kept;
        end = reads;
    }

    // With more than one buffer, each piece comes from the next one, and what is held back
    // moves there.
    void rotate() {
        if (buffers.size() < 2) return;
        current = (current + 1) % buffers.size();
        const auto kept = static_cast<std::size_t>(end - begin);
        reads = buffers[current].get() + held_room;
        std::memcpy(reads - kept, begin, kept);
        begin = reads - kept;
        end = reads;
    }

    // Whether the read of `n` bytes just made reached the end of a regular file: it asked for
    // more than was left of the file's length and got exactly what was left.
    bool at_known_end(std::size_t n) const {
        return regular_left && bytes_read == *regular_left && n < read_room;
    }

    // The input has ended: what it holds before its SAUCE data is the last of the text. A file
    // that came in the one read just made is kept for the next reader.
    std::string_view last_text(std::size_t n) {
        if (kept_input != nullptr && !replaying && bytes_read == n) {
            kept_input->buffer_ = std::move(buffers[current]);
            kept_input->bytes_ = reads;
            kept_input->length_ = n;
        }
        const std::string_view all(begin, static_cast<std::size_t>(end - begin));
        ended = true;
        sauce = sauce_size(all);
        const char* const text_begin = begin;
        begin = end - sauce;
        return {text_begin, all.size() - sauce};
    }

    FileHandle& input;
    Waiting waiting;
    KeptInput* kept_input;
    bool replaying = false;
    // A regular file's length from where reading starts, when it was opened.
    std::optional<std::uint64_t> regular_left;
    std::uint64_t bytes_read = 0;
    std::size_t held_room = kHeldRoom;
    std::size_t read_room = kReadSize;
    std::vector<std::unique_ptr<char, KeptInput::Free>> buffers;
    std::size_t current = 0;
    char* reads = nullptr;
    char* begin = nullptr;
    char* end = nullptr;
    bool ended = false;
    std::size_t sauce = 0;
};

TextReader::TextReader(FileHandle& input, Waiting waiting, KeptInput* kept)
    : state_(std::make_unique<State>(input, std::move(waiting), kept)) {
    State& s = *state_;
    if (!s.replaying) {
        s.allocate(s.held_room, s.read_room);
        return;
    }
    s.reads = s.begin = kept->bytes_;
    s.end = s.begin + kept->length_;
}

TextReader::~TextReader() = default;

std::size_t TextReader::keep_pieces(std::size_t pieces, std::size_t read_size) {
    // A kept file is given whole, in one piece.
    if (!state_->replaying) state_->allocate(kHeldRoom, read_size, pieces);
    return kHeldRoom + read_size;
}

std::string_view TextReader::next_text() {
    State& s = *state_;
    if (s.ended) {
        s.begin = s.end - s.sauce;
        return {};
    }
    if (s.replaying) return s.last_text(0);
    s.rotate();
    for (;;) {
        // A file larger now than it was when opened is read on with the full buffer.
        if (s.read_room < kReadSize && s.bytes_read > *s.regular_left) {
            s.allocate(kHeldRoom, kReadSize);
        }
        // What is held back moves to right before where the next read goes.
        const auto held = static_cast<std::size_t>(s.end - s.begin);
        char* const front = s.reads - held;
        std::memmove(front, s.begin, held);
        s.begin = front;
        s.end = s.reads;
        if (!s.regular_left && s.waiting && !s.input.ready_to_read()) s.waiting(s.input.fd());
        const std::size_t n = s.input.read_some(s.reads, s.read_room, kSites.read);
        s.bytes_read += n;
        s.end += n;
        if (n == 0 && s.regular_left && s.bytes_read < *s.regular_left) {
            fail(Error::DeviceIoError, kSites.input_cut_short);
        }
        if (n == 0 || s.at_known_end(n)) return s.last_text(n);
        const std::string_view all(s.begin, static_cast<std::size_t>(s.end - s.begin));
        if (const std::size_t certain = certain_text_size(all); certain > 0) {
            const char* const text_begin = s.begin;
            s.begin += certain;
            return {text_begin, certain};
        }
    }
}

std::optional<std::uint64_t> TextReader::regular_size() const {
    return state_->regular_left;
}

std::string_view TextReader::sauce() const {
    const State& s = *state_;
    return {s.end - s.sauce, s.sauce};
}

}  // namespace mcidwex
