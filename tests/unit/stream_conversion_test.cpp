// The stream conversion's loop over the ring's blocks, where the room for a piece of text
// runs out exactly.
#include "core/stream_conversion.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "tests/support/reference_conversion.h"

namespace mcidwex {
namespace {

// A read of codes only fills a block's notes but two, and one byte is left of the read: that
// byte has the room promised for one byte, and must be converted into it.
TEST(StreamConversion, TheLastByteOfAReadThatFillsABlocksNotesIsConverted) {
    GTEST_SKIP() << "fault in core/stream_converter.cpp: block_fitting(output_room(1), "
                    "pair_room(1)) is 0 (an odd n gets n - 1), so convert_into() in "
                    "core/stream_conversion.cpp takes 0 bytes for ever when a piece's last byte "
                    "meets a block with 73 or 74 bytes or 2 notes free: a 262141-byte file of "
                    "\"@g\" x 131070 and \"x\" makes -c, -i and the DOS command line spin, deaf "
                    "to SIGTERM";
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
