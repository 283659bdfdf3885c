#include "core/stream_conversion.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "core/output_ring.h"
#include "tests/support/reference_conversion.h"

namespace mcidwex {
namespace {

constexpr Site kSite{0x0103, 0x0020};

struct CountedProgress : ConversionProgress {
    void pairs_written(std::uint64_t pairs) override { told += pairs; }
    std::uint64_t told = 0;
};

std::string file_bytes(const FileHandle& file) {
    std::string bytes(static_cast<std::size_t>(::lseek(file.fd(), 0, SEEK_END)), '\0');
    EXPECT_EQ(::pread(file.fd(), bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
    return bytes;
}

CodeTable loaded_table() {
    CodeTable table;
    table.load();
    return table;
}

// A ring planned for a small text that gets much more (the file grew): every byte and every
// pair still goes out, in order, over blocks of full size after the small first one.
TEST(StreamConversion, ARingPlannedSmallTakesMoreThanPlanned) {
    std::string in;
    while (in.size() < 3'500'000) in += "@g@@x@";
    const testing::ReferenceResult expected = testing::reference_convert(in);
    FileHandle output(::memfd_create("output", MFD_CLOEXEC));
    CountedProgress progress;
    {
        OutputRing ring(&output, progress, kSite);
        ring.plan_for(100);
        const CodeTable table = loaded_table();
        StreamConverter converter(table);
        for (std::string_view text = in; !text.empty();) {
            const OutputRing::Space space = ring.space(StreamConverter::output_room(1000), 501);
            const std::size_t n =
                std::min(text.size(), StreamConverter::block_fitting(space.bytes, space.pairs));
            ring.added(converter.convert(text.substr(0, n), space.room));
            text.remove_prefix(n);
        }
        ring.added(converter.finish(ring.space(StreamConverter::output_room(1), 1).room));
        ring.finish();
        EXPECT_EQ(ring.pairs_written(), static_cast<std::uint64_t>(expected.pairs));
    }
    EXPECT_EQ(progress.told, static_cast<std::uint64_t>(expected.pairs));
    EXPECT_TRUE(file_bytes(output) == expected.out);
}

// Small files of every length around a page convert like the reference, from a buffer and a
// first block of their own size.
TEST(StreamConversion, SmallFilesOfEveryLengthAroundAPage) {
    const CodeTable table = loaded_table();
    for (std::size_t size : {0, 1, 2, 4093, 4094, 4095, 4096, 4097, 8191, 8192, 65535}) {
        SCOPED_TRACE(size);
        std::string in(size, '@');
        for (std::size_t i = 1; i < size; i += 3) in[i] = "gF!x"[i % 4];
        FileHandle input(::memfd_create("input", MFD_CLOEXEC));
        ASSERT_EQ(::write(input.fd(), in.data(), in.size()), static_cast<ssize_t>(in.size()));
        ASSERT_EQ(::lseek(input.fd(), 0, SEEK_SET), 0);
        FileHandle output(::memfd_create("output", MFD_CLOEXEC));
        CountedProgress progress;
        const ConversionTotals totals = convert_stream(input, &output, table, progress);
        const testing::ReferenceResult expected = testing::reference_convert(in);
        EXPECT_TRUE(file_bytes(output) == expected.out);
        EXPECT_EQ(totals.pairs, static_cast<std::uint64_t>(expected.pairs));
        EXPECT_EQ(progress.told, totals.pairs);
    }
}

// A file large enough to be converted piece by piece on threads of its own, dense with at
// signs: runs of at signs of every length up to five at every place around each edge of a
// piece (pieces of 1 MiB), and a run of more than two pieces' length, so that a piece begins
// with the second byte of a pair, with a pair, inside runs of either parity.
std::string dense_text_across_pieces() {
    constexpr std::size_t kPiece = 1 << 20;
    std::string in;
    while (in.size() < 10 * kPiece) in += "x@g text @F @@ \x1b[1m";
    for (std::size_t edge = kPiece; edge < 6 * kPiece; edge += kPiece) {
        for (std::size_t run = 1; run <= 5; ++run) {
            const std::size_t at = edge - 8 + (edge / kPiece) * 3 + run;
            in.replace(at, run, std::string(run, '@'));
            in[at + run] = 'q';
        }
    }
    in.replace(6 * kPiece - 100, 2 * kPiece + 301, std::string(2 * kPiece + 301, '@'));
    return in;
}

FileHandle memory_file(std::string_view bytes) {
    FileHandle file(::memfd_create("input", MFD_CLOEXEC));
    EXPECT_EQ(::write(file.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
    return file;
}

// The bytes, the totals and the count told of a whole file's conversion, as the reference has
// them (compared as a boolean: a failure would print megabytes).
void expect_converts_as_the_reference(const CodeTable& table, const std::string& text) {
    FileHandle input = memory_file(text);
    FileHandle output(::memfd_create("output", MFD_CLOEXEC));
    CountedProgress progress;
    const ConversionTotals totals = convert_stream(input, &output, table, progress);
    const testing::ReferenceResult expected = testing::reference_convert(text);
    EXPECT_TRUE(file_bytes(output) == expected.out);
    EXPECT_EQ(totals.pairs, static_cast<std::uint64_t>(expected.pairs));
    EXPECT_EQ(progress.told, totals.pairs);
    EXPECT_EQ(totals.bytes_read, text.size());
}

TEST(StreamConversion, ADenseFileConvertsAsOneAcrossTheEdgesOfItsPieces) {
    const CodeTable table = loaded_table();
    std::string in = dense_text_across_pieces();
    for (const std::string_view end : {"", "@", "@@", "@@@"}) {
        SCOPED_TRACE(end.size());
        expect_converts_as_the_reference(table, in + std::string(end));
    }
}

// A large sparse file is converted on threads too (each writing its own pieces): runs of at
// signs of every length up to five around every 64 KiB, wherever the pieces' edges fall.
TEST(StreamConversion, ASparseFileConvertsAsOneAcrossTheEdgesOfItsPieces) {
    const CodeTable table = loaded_table();
    std::string in;
    while (in.size() < (10 << 20)) in += "a line of text with one @g code, and nothing more\r\n";
    for (std::size_t edge = 64 << 10; edge + 16 < in.size(); edge += 64 << 10) {
        const std::size_t run = 1 + (edge >> 16) % 5;
        const std::size_t at = edge - 3 + (edge >> 16) % 7;
        in.replace(at, run, std::string(run, '@'));
    }
    expect_converts_as_the_reference(table, in);
}

// Where the first NUL byte ends the conversion, the pieces before it are all there is.
TEST(StreamConversion, ADenseFileStopsAtItsFirstNulByte) {
    const CodeTable table = loaded_table();
    std::string in = dense_text_across_pieces();
    const std::size_t nul = (5 << 20) + 17;
    in[nul] = '\0';
    in[nul + 1000] = '\0';
    FileHandle input = memory_file(in);
    FileHandle output(::memfd_create("output", MFD_CLOEXEC));
    CountedProgress progress;
    const ConversionTotals totals =
        convert_stream(input, &output, table, progress,
                       ConversionOptions{.look_for_nul = true, .stop_at_first_nul = true});
    const testing::ReferenceResult expected = testing::reference_convert(in.substr(0, nul));
    EXPECT_TRUE(totals.text_holds_nul);
    EXPECT_EQ(totals.first_nul_offset, nul);
    EXPECT_TRUE(file_bytes(output) == expected.out);
    EXPECT_EQ(totals.pairs, static_cast<std::uint64_t>(expected.pairs));
    EXPECT_EQ(progress.told, totals.pairs);
}

// A read of codes only fills a block's notes but two, and one byte is left of the read: that
// byte has the room promised for one byte, and must be converted into it.
TEST(StreamConversion, TheLastByteOfAReadThatFillsABlocksNotesIsConverted) {
    std::string text;
    for (int i = 0; i < 131070; ++i) text += "@g";
    text += 'x';
    FileHandle input(::memfd_create("in", MFD_CLOEXEC));
    ASSERT_EQ(::write(input.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(::lseek(input.fd(), 0, SEEK_SET), 0);
    FileHandle output(::memfd_create("out", MFD_CLOEXEC));
    CodeTable table;
    table.load();
    ConversionProgress progress;
    const ConversionTotals totals = convert_stream(input, &output, table, progress);
    const testing::ReferenceResult expected = testing::reference_convert(text);
    std::string got(expected.out.size() + 1, '\0');
    EXPECT_EQ(::pread(output.fd(), got.data(), got.size(), 0),
              static_cast<ssize_t>(expected.out.size()));
    got.resize(expected.out.size());
    EXPECT_TRUE(got == expected.out);
    EXPECT_EQ(totals.pairs, static_cast<std::uint64_t>(expected.pairs));
}

}  // namespace
}  // namespace mcidwex
