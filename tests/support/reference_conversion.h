#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mcidwex::testing {

// The conversion as plainly as it can be written, for comparing against: each entry is the
// old code's second byte followed by the two letters behind the new code's "%".
inline constexpr std::string_view kReferenceTable =
    "gAB FAD !AO hBD cBN dBP 7CL 4CM 2CN lCR 1CT aDA mDB jDD 8DE PDK NDL JDS nEX ZF# YFB 3FK "
    "CFN &GN 5HM kKD KLC MLF DLN GLO XM# WMB iML oMR OND 9PA fPC EPN #PO RPS BRN ~SC ISL eSN "
    "LTC STD bTI TTK VTL QUK AUN HZP OUL";

struct ReferenceResult {
    std::string out;
    long pairs = 0;
    std::vector<std::size_t> pair_ends;  // where each pair's bytes end in `out`, in order
};

inline ReferenceResult reference_convert(std::string_view in) {
    ReferenceResult result;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '@') {
            result.out += in[i];
            continue;
        }
        ++result.pairs;
        if (i + 1 == in.size()) {
            result.out += '@';
            result.pair_ends.push_back(result.out.size());
            break;
        }
        const char second = in[++i];
        std::string replacement = std::string("@") + second;
        for (std::size_t e = 0; e < kReferenceTable.size(); e += 4) {
            if (kReferenceTable[e] == second) {
                replacement = "%" + std::string(kReferenceTable.substr(e + 1, 2));
                break;
            }
        }
        result.out += replacement;
        result.pair_ends.push_back(result.out.size());
    }
    return result;
}

}  // namespace mcidwex::testing
