#include "screen/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mcidwex {
namespace {

constexpr int kMaxDigits = 7;

// The significant digits (trailing zeros dropped) and the power of ten of the last one.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

// Rounds to seven significant digits, an eighth digit of 5 or more rounding up. Counters are
// whole numbers, so they take an exact integer path; anything else reads the exact decimal
// expansion of the value (a float widened to double loses nothing, and glibc prints exactly).
Decimal round_to_seven(double magnitude) {
    Decimal d;
    if (magnitude == std::floor(magnitude) && magnitude < 1e15) {
        char buf[24];
        auto end = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(magnitude)).ptr;
        d.digits.assign(buf, end);
        d.exponent = 0;
    } else {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%.120e", magnitude);
        const char* e = std::strchr(buf, 'e');
        d.digits.push_back(buf[0]);
        for (const char* p = buf + 2; p < e; ++p) d.digits.push_back(*p);
        d.exponent = std::atoi(e + 1) - static_cast<int>(d.digits.size()) + 1;
    }
    if (static_cast<int>(d.digits.size()) > kMaxDigits) {
        const bool round_up = d.digits[kMaxDigits] >= '5';
        d.exponent += static_cast<int>(d.digits.size()) - kMaxDigits;
        d.digits.resize(kMaxDigits);
        if (round_up) {
            int i = kMaxDigits - 1;
            while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
            if (i >= 0) {
                ++d.digits[i];
            } else {
                d.digits.insert(d.digits.begin(), '1');
                d.digits.pop_back();
                ++d.exponent;
            }
        }
    }
    while (d.digits.size() > 1 && d.digits.back() == '0') {
        d.digits.pop_back();
        ++d.exponent;
    }
    return d;
}

std::string plain(const Decimal& d) {
    const int k = static_cast<int>(d.digits.size());
    if (d.exponent >= 0) return d.digits + std::string(d.exponent, '0');
    const int before_point = k + d.exponent;
    std::string out;
    if (before_point > 0) {
        out.append(d.digits, 0, before_point).append(1, '.').append(d.digits, before_point);
    } else {
        out.append(1, '.').append(-before_point, '0').append(d.digits);
    }
    return out;
}

std::string scientific(const Decimal& d) {
    const int k = static_cast<int>(d.digits.size());
    std::string out(1, d.digits[0]);
    if (k > 1) out.append(1, '.').append(d.digits, 1);
    const int power = d.exponent + k - 1;
    out += power < 0 ? "E-" : "E+";
    const int magnitude = std::abs(power);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
}

}  // namespace

std::string number_text(float value) {
    if (value == 0.0f) return " 0 ";
    std::string out(1, value < 0 ? '-' : ' ');
    const Decimal d = round_to_seven(std::fabs(static_cast<double>(value)));
    const int k = static_cast<int>(d.digits.size());
    const bool plain_fits =
        d.exponent >= -kMaxDigits && d.exponent <= kMaxDigits && k + d.exponent <= kMaxDigits;
    out += plain_fits ? plain(d) : scientific(d);
    out += ' ';
    return out;
}

}  // namespace mcidwex
