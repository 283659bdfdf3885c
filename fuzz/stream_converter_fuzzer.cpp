// The conversion core against plain references: the block-wise converter with block sizes
// chosen by the input, so pairs fall across every kind of boundary; the whole stream
// conversion of a file and of a pipe, with the SAUCE data split off as plainly as it can be;
// and the output ring's writer into a small pipe whose reader takes pieces the input chooses,
// no count told running ahead of the bytes the pipe has taken.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/output_ring.h"
#include "core/stream_conversion.h"
#include "core/stream_converter.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/piecewise_pipe.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/ring_feed.h"

using namespace mcidwex;

namespace {

const CodeTable& table() {
    static const CodeTable t = [] {
        CodeTable loaded;
        loaded.load();
        return loaded;
    }();
    return t;
}

void check_blocks(std::size_t block_a, std::size_t block_b, StreamConverter::Loop loop,
                  std::string_view in) {
    StreamConverter converter(table(), loop);
    std::string out;
    long pairs = 0;
    std::vector<char> bytes;
    std::vector<std::uint32_t> ends;
    // Room of exactly the size promised for a block of n bytes.
    const auto take = [&](std::size_t n, auto convert) {
        bytes.assign(StreamConverter::output_room(n), '\0');
        ends.assign(StreamConverter::pair_room(n), 0);
        const StreamConverter::Converted c = convert(StreamConverter::Room{
            bytes.data(), ends.data(), static_cast<std::uint32_t>(out.size())});
        out.append(bytes.data(), c.bytes);
        pairs += static_cast<long>(c.pairs);
        for (std::size_t k = 0; k < c.pairs; ++k) FUZZ_CHECK(ends[k] <= out.size());
    };
    bool use_a = true;
    for (std::size_t pos = 0; pos < in.size();) {
        const std::size_t n = std::min(use_a ? block_a : block_b, in.size() - pos);
        take(n, [&](StreamConverter::Room room) {
            return converter.convert(in.substr(pos, n), room);
        });
        pos += n;
        use_a = !use_a;
    }
    take(1, [&](StreamConverter::Room room) { return converter.finish(room); });
    const testing::ReferenceResult expected = testing::reference_convert(in);
    FUZZ_CHECK(out == expected.out);
    FUZZ_CHECK(pairs == expected.pairs);
}

// The length of the SAUCE data at the end of `in`, read off the layout one step at a time.
std::size_t reference_sauce_length(std::string_view in) {
    if (in.size() < 128) return 0;
    const std::string_view record = in.substr(in.size() - 128);
    if (record.substr(0, 7) != "SAUCE00") return 0;
    std::size_t length = 128;
    const std::size_t comments = static_cast<std::uint8_t>(record[104]);
    const std::size_t block = 5 + 64 * comments;
    if (comments > 0 && in.size() >= 128 + block &&
        in.substr(in.size() - 128 - block, 5) == "COMNT") {
        length += block;
    }
    if (in.size() > length && in[in.size() - length - 1] == 26) ++length;
    return length;
}

struct Counted : ConversionProgress {
    std::uint64_t pairs = 0;
    void pairs_written(std::uint64_t n) override { pairs += n; }
};

std::string read_back(int fd) {
    std::string all(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    FUZZ_CHECK(::pread(fd, all.data(), all.size(), 0) == static_cast<ssize_t>(all.size()));
    return all;
}

void check_stream(FileHandle& input, std::string_view in, bool with_output) {
    const std::size_t sauce = reference_sauce_length(in);
    const testing::ReferenceResult text =
        testing::reference_convert(in.substr(0, in.size() - sauce));
    const std::string expected = text.out + std::string(in.substr(in.size() - sauce));
    FileHandle output(with_output ? ::memfd_create("out", MFD_CLOEXEC) : -1);
    Counted progress;
    const ConversionTotals totals = convert_stream(input, with_output ? &output : nullptr, table(),
                                                   progress, {.look_for_nul = true});
    if (with_output) FUZZ_CHECK(read_back(output.fd()) == expected);
    FUZZ_CHECK(totals.pairs == static_cast<std::uint64_t>(text.pairs));
    FUZZ_CHECK(progress.pairs == totals.pairs);
    FUZZ_CHECK(totals.bytes_read == in.size());
    FUZZ_CHECK(totals.bytes_written == expected.size());
    FUZZ_CHECK(totals.has_sauce == (sauce > 0));
    FUZZ_CHECK(totals.text_holds_nul == (in.substr(0, in.size() - sauce).find('\0') != in.npos));
}

// The input as a file, and, when it fits into a pipe, through one.
void check_streams(std::string_view in, bool with_output) {
    FileHandle file(::memfd_create("in", MFD_CLOEXEC));
    FUZZ_CHECK(::write(file.fd(), in.data(), in.size()) == static_cast<ssize_t>(in.size()));
    FUZZ_CHECK(::lseek(file.fd(), 0, SEEK_SET) == 0);
    check_stream(file, in, with_output);

    int fds[2];
    FUZZ_CHECK(::pipe2(fds, O_CLOEXEC) == 0);
    FileHandle read_end(fds[0]);
    const bool fits = ::fcntl(fds[1], F_GETPIPE_SZ) >= static_cast<int>(in.size());
    if (fits) FUZZ_CHECK(::write(fds[1], in.data(), in.size()) == static_cast<ssize_t>(in.size()));
    ::close(fds[1]);
    if (fits) check_stream(read_end, in, with_output);
}

// The pairs whose bytes all lie within the first `bytes` bytes of the output.
std::uint64_t pairs_within(const testing::ReferenceResult& expected, std::uint64_t bytes) {
    return static_cast<std::uint64_t>(
        std::upper_bound(expected.pair_ends.begin(), expected.pair_ends.end(), bytes) -
        expected.pair_ends.begin());
}

// Hears the ring, and checks at every word that what it told is in the pipe already.
struct TakenByThePipe : ConversionProgress {
    TakenByThePipe(const testing::ReferenceResult& expected, testing::PiecewisePipe& pipe,
                   std::uint64_t ahead)
        : expected(expected), pipe(pipe), ahead(ahead) {}
    void pairs_written(std::uint64_t n) override {
        told += n;
        check();
    }
    void before_wait() override { check(); }
    void between_blocks() override { check(); }
    void check() const {
        const std::uint64_t in_pipe = pipe.taken() - ahead;
        FUZZ_CHECK(told <= pairs_within(expected, in_pipe));
        FUZZ_CHECK(ring == nullptr || ring->bytes_written() <= in_pipe);
    }

    const testing::ReferenceResult& expected;
    testing::PiecewisePipe& pipe;
    const std::uint64_t ahead;
    const OutputRing* ring = nullptr;
    std::uint64_t told = 0;
};

// Four bytes choose the reader's pieces, the bytes waiting in the pipe ahead of the ring's
// (another program's output), whether the write end is non-blocking, the slices the text is
// handed to the ring in ("block size"), whether the input keeps the conversion waiting, and
// how far the text is repeated.
void check_ring_through_pipe(const std::uint8_t* choice, std::string_view rest) {
    testing::PiecewisePipe::Reader reader;
    reader.pieces = {1 + choice[0] * 23u % 6000, 1 + (choice[1] & 0x3Fu)};
    reader.ahead.assign((choice[2] >> 2) * 64u, 'h');
    const bool non_blocking = (choice[2] & 1) != 0;
    // Now and then (it is slow) a text repeated past what goes out without the writer thread,
    // or past the ring's first block.
    const std::size_t repeated_to = (choice[3] & 0xE0) != 0xE0 ? 0
                                    : (choice[2] & 2) != 0     ? (1u << 20) + choice[0] * 512u
                                                               : 20'000u + choice[0] * 64u;
    // Waits after every byte, or every few KiB (a long text: every 64 KiB), or none.
    const std::size_t waits = (choice[1] & 0x80) == 0     ? 0
                              : repeated_to >= (1u << 20) ? 65536
                              : (choice[1] & 0x40) != 0   ? 5121
                                                          : 1;
    const testing::Feed feed{1 + (choice[3] & 0x1Fu) * 2063u, waits};
    std::string text(rest);
    if (repeated_to > 0) {
        // Read a byte at a time, a long text would take seconds.
        reader.pieces.push_back(65536);
        const std::string unit = rest.empty() ? std::string("@g") : text;
        while (text.size() < repeated_to) text += unit;
    }
    const testing::ReferenceResult expected = testing::reference_convert(text);
    testing::PiecewisePipe pipe(reader, non_blocking);
    TakenByThePipe progress(expected, pipe, reader.ahead.size());
    {
        FileHandle output(pipe.take_write_end());
        OutputRing ring(&output, progress, {0x0103, 0x0020});
        progress.ring = &ring;
        testing::convert_through(ring, table(), text, feed);
        FUZZ_CHECK(ring.pairs_written() == static_cast<std::uint64_t>(expected.pairs));
        FUZZ_CHECK(ring.bytes_written() == expected.out.size());
        progress.ring = nullptr;
    }
    FUZZ_CHECK(progress.told == static_cast<std::uint64_t>(expected.pairs));
    FUZZ_CHECK(pipe.read_all() == reader.ahead + expected.out);
}

}  // namespace

// The first bytes choose the block sizes, the byte loop, the length of plain text put in front (so
// the SAUCE data falls anywhere relative to the reads), and whether there is an output; the
// next four how the output ring meets its pipe.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    const std::size_t block_a = 1 + data[0] % 64;
    const std::size_t block_b = 1 + data[1] * 7 % 4096;
    // Now and then (it is slow) around the end of the first read, 256 KiB and what is held
    // back; else a few bytes.
    const std::size_t padding = (data[3] & 0x7F) == 0x40 ? 270000 + data[2] * 40 : data[2];
    const bool with_output = (data[3] & 0x80) == 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 8, size - 8);

    constexpr StreamConverter::Loop loops[] = {
        StreamConverter::Loop::Widest, StreamConverter::Loop::Sse2, StreamConverter::Loop::Plain};
    check_blocks(block_a, block_b, loops[(data[3] >> 4) % 3], rest);
    std::string in;
    while (in.size() < padding) in += "text @g \x1a";
    in.resize(padding);
    in += rest;
    check_streams(in, with_output);
    check_ring_through_pipe(data + 4, rest);
    return 0;
}
