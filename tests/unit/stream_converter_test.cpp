#include "core/stream_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/support/reference_conversion.h"

namespace mcidwex {
namespace {

struct Converted {
    std::string out;
    long pairs;
    std::vector<std::uint32_t> pair_ends;  // where each pair ends in `out`
};

// Converts one block (or, with no block, finishes) into room of exactly the size promised,
// and appends what came out.
void convert_one(StreamConverter& converter, const std::string_view* block, Converted& got) {
    const std::size_t n = block == nullptr ? 1 : block->size();
    std::vector<char> bytes(StreamConverter::output_room(n));
    std::vector<std::uint32_t> ends(StreamConverter::pair_room(n));
    const StreamConverter::Room room{bytes.data(), ends.data(),
                                     static_cast<std::uint32_t>(got.out.size())};
    const StreamConverter::Converted c =
        block == nullptr ? converter.finish(room) : converter.convert(*block, room);
    got.out.append(bytes.data(), c.bytes);
    got.pairs += static_cast<long>(c.pairs);
    got.pair_ends.insert(got.pair_ends.end(), ends.begin(),
                         ends.begin() + static_cast<long>(c.pairs));
}

// Converts the input fed in blocks of the given sizes, cycling through them.
Converted convert_in_blocks(std::string_view in, std::vector<std::size_t> sizes,
                            StreamConverter::Loop loop = StreamConverter::Loop::Widest) {
    CodeTable table;
    table.load();
    StreamConverter converter(table, loop);
    Converted got{"", 0, {}};
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < in.size(); ++i) {
        const std::size_t n = std::min(sizes[i % sizes.size()], in.size() - pos);
        const std::string_view block = in.substr(pos, n);
        convert_one(converter, &block, got);
        pos += n;
    }
    convert_one(converter, nullptr, got);
    return got;
}

constexpr StreamConverter::Loop kLoops[] = {
    StreamConverter::Loop::Widest, StreamConverter::Loop::Sse2, StreamConverter::Loop::Plain};

// With every loop alike: the widest this processor has, the 16-byte one, the plain one.
void expect_like_reference(std::string_view in, std::vector<std::size_t> sizes = {1 << 16}) {
    const testing::ReferenceResult expected = testing::reference_convert(in);
    for (const StreamConverter::Loop loop : kLoops) {
        SCOPED_TRACE(static_cast<int>(loop));
        const Converted got = convert_in_blocks(in, sizes, loop);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.pairs, expected.pairs);
    }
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

// A write that stops part way has written only the pairs whose notes lie within it: each note
// is where its pair's last byte ends, also for a pair split across blocks and a lone at sign.
TEST(StreamConverter, NotesSayWhereEachPairEnds) {
    const Converted got = convert_in_blocks("@gx@@@Fy@gz@", {9, 2, 1});
    EXPECT_EQ(got.out, "%ABx@@%ADy%ABz@");
    EXPECT_EQ(got.pair_ends, (std::vector<std::uint32_t>{3, 6, 9, 13, 15}));
}

// The vector loops see chunks of 16, 32 and 64 bytes, and steps of four chunks of 64: at
// signs at every place of a step, as a chunk's last byte (the pair reaching into the next
// chunk) and in runs, agree with the reference, and so do their notes.
TEST(StreamConverter, AtSignsAtEveryPlaceOfAChunkAgreeWithTheReference) {
    for (std::size_t at = 0; at < 330; ++at) {
        for (const std::string_view code : {"@g", "@@", "@x", "@@@g"}) {
            std::string in(800, 'a');
            in.replace(at, code.size(), code);
            in.replace(at + 70, code.size(), code);
            SCOPED_TRACE(at);
            expect_like_reference(in);
            // A pair ends where the conversion of the input up to its second byte ends.
            std::vector<std::uint32_t> ends;
            for (std::size_t i = 0; i < in.size(); ++i) {
                if (in[i] != '@') continue;
                i = std::min(i + 1, in.size() - 1);
                ends.push_back(static_cast<std::uint32_t>(
                    testing::reference_convert(in.substr(0, i + 1)).out.size()));
            }
            for (const StreamConverter::Loop loop : kLoops) {
                EXPECT_EQ(convert_in_blocks(in, {1 << 16}, loop).pair_ends, ends);
            }
        }
    }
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
