#include "core/stream_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/support/reference_conversion.h"

namespace mcidwex {
namespace {

struct Converted {
    std::string out;
    long pairs;
};

// Converts the input fed in blocks of the given sizes, cycling through them.
Converted convert_in_blocks(std::string_view in, std::vector<std::size_t> sizes) {
    CodeTable table;
    table.load();
    StreamConverter converter(table);
    Converted got{"", 0};
    const auto take = [&] {
        got.out += converter.converted();
        got.pairs += static_cast<long>(converter.pairs_within(converter.converted().size()));
        converter.clear();
    };
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < in.size(); ++i) {
        const std::size_t n = std::min(sizes[i % sizes.size()], in.size() - pos);
        converter.convert(in.substr(pos, n));
        take();
        pos += n;
    }
    converter.finish();
    take();
    return got;
}

void expect_like_reference(std::string_view in, std::vector<std::size_t> sizes = {1 << 16}) {
    const testing::ReferenceResult expected = testing::reference_convert(in);
    const Converted got = convert_in_blocks(in, sizes);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.pairs, expected.pairs);
}

TEST(StreamConverter, HandCases) {
    struct Case {
        std::string in;
        std::string out;
        long pairs;
    };
    for (const Case& c : {
             Case{"", "", 0},
             Case{"no codes here\r\n", "no codes here\r\n", 0},
             Case{"@g", "%AB", 1},
             Case{"A@FB", "A%ADB", 1},
             Case{"A@fB", "A%PCB", 1},
             Case{"@O", "%ND", 1},
             Case{"@@@g", "@@%AB", 2},
             Case{"@\rX", "@\rX", 1},
             Case{"end@", "end@", 1},
             Case{"@", "@", 1},
             Case{"@ @p@U@0@6", "@ @p@U@0@6", 5},
             Case{std::string("\x00@g\x1a\xff@\xe1", 8), std::string("\x00%AB\x1a\xff@\xe1", 9), 2},
         }) {
        const Converted got = convert_in_blocks(c.in, {1 << 16});
        EXPECT_EQ(got.out, c.out) << c.in;
        EXPECT_EQ(got.pairs, c.pairs) << c.in;
    }
}

// A write that stops part way has written only the pairs whose bytes are all out.
TEST(StreamConverter, PairsWithinAPrefixAreThoseWhoseBytesAreAllInIt) {
    CodeTable table;
    table.load();
    StreamConverter converter(table);
    converter.convert("@gx@@@Fy@");  // "%AB" "x" "@@" "%AD" "y", then "@" pending
    ASSERT_EQ(converter.converted(), "%ABx@@%ADy");
    const std::size_t expected[] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3};
    for (std::size_t n = 0; n < std::size(expected); ++n) {
        EXPECT_EQ(converter.pairs_within(n), expected[n]) << n;
    }
    converter.clear();
    converter.convert("gz");  // the pending at sign's pair comes first
    EXPECT_EQ(converter.converted(), "%ABz");
    EXPECT_EQ(converter.pairs_within(2), 0u);
    EXPECT_EQ(converter.pairs_within(3), 1u);
    converter.clear();
    converter.convert("@");
    converter.finish();
    EXPECT_EQ(converter.converted(), "@");
    EXPECT_EQ(converter.pairs_within(1), 1u);
}

TEST(StreamConverter, EverySecondByteAgreesWithTheReference) {
    std::string in;
    for (int b = 0; b < 256; ++b) {
        in += '@';
        in += static_cast<char>(b);
        in += 'x';
    }
    expect_like_reference(in);
}

TEST(StreamConverter, PairsSplitAcrossBlocksConvertAsOne) {
    const std::string in = "ab@gc@@@Fd@\r@H@";
    for (std::size_t size = 1; size <= in.size(); ++size) {
        SCOPED_TRACE(size);
        expect_like_reference(in, {size});
    }
    expect_like_reference(in, {1, 2, 3, 5, 7});
}

TEST(StreamConverter, LargeGeneratedInputsAgreeWithTheReference) {
    std::mt19937 random(12345);
    const std::string alphabet = "@@@@gFfOoHZ!&#~p U0\r\n\x1b[;m\xc4\xb3\xdb";
    for (int density : {1, 10, 50}) {
        std::string in;
        for (int i = 0; i < 300000; ++i) {
            const bool code_byte = static_cast<int>(random() % 100) < density;
            in += code_byte ? alphabet[random() % alphabet.size()]
                            : static_cast<char>('A' + random() % 26);
        }
        SCOPED_TRACE(density);
        expect_like_reference(in, {65536, 4093, 1});
    }
}

}  // namespace
}  // namespace mcidwex
