// The block-wise converter against the plain byte-by-byte reference, with block sizes chosen
// by the input so pairs fall across every kind of boundary.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "conversion/stream_converter.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/reference_conversion.h"

using namespace mcidwex;

namespace {

struct Counter : PairObserver {
    long pairs = 0;
    void on_pair() override { ++pairs; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t block_a = 1 + data[0] % 64;
    const std::size_t block_b = 1 + data[1] * 7 % 4096;
    const std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);

    static const CodeTable table = [] {
        CodeTable t;
        t.load();
        return t;
    }();
    Counter counter;
    StreamConverter converter(table, counter, std::max(block_a, block_b));
    std::string out;
    bool use_a = true;
    for (std::size_t pos = 0; pos < in.size();) {
        const std::size_t n = std::min(use_a ? block_a : block_b, in.size() - pos);
        converter.convert(in.substr(pos, n));
        out += converter.converted();
        converter.consume(converter.converted().size());
        pos += n;
        use_a = !use_a;
    }
    converter.finish();
    out += converter.converted();

    const testing::ReferenceResult expected = testing::reference_convert(in);
    FUZZ_CHECK(out == expected.out);
    FUZZ_CHECK(counter.pairs == expected.pairs);
    return 0;
}
