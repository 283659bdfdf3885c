// Writes a deterministic BBS-like screen file of a given size: colour escapes, box-drawing
// bytes, text, codes of the table, pairs outside it, stray bytes. The share of at signs is
// set in percent (of the bytes).
//   mcidwex_generate SIZE_BYTES AT_SIGN_PERCENT OUT_FILE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/bbs_text.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SIZE_BYTES AT_SIGN_PERCENT OUT_FILE\n", argv[0]);
        return 2;
    }
    const auto size = std::strtoull(argv[1], nullptr, 10);
    const double percent = std::strtod(argv[2], nullptr);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    mcidwex::bench::BbsText text(percent, 20261224);
    std::string chunk;
    for (unsigned long long written = 0; written < size;) {
        chunk.clear();
        text.append(chunk, 1 << 20);
        const std::size_t n =
            static_cast<std::size_t>(std::min<unsigned long long>(chunk.size(), size - written));
        if (std::fwrite(chunk.data(), 1, n, out) != n) {
            std::perror(argv[3]);
            return 1;
        }
        written += n;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
