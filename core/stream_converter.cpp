#include "core/stream_converter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define MCIDWEX_X86 1
#endif

namespace mcidwex {
namespace {

// One pass over a block: where it reads, where it ends, where it stores, and the notes.
struct Cursor {
    const char* p;
    const char* end;
    char* out;
    char* base;
    std::uint32_t* pair_end;
    std::uint32_t offset;
};

// The one place a pair is decided: an at sign and the byte after it become the replacement,
// four bytes stored at once and the place moved on by two or three; the note says where the
// pair ends.
template <typename Table>
inline void emit_pair(const Table& replacements, Cursor& c, char second) {
    const auto& r = replacements[static_cast<std::uint8_t>(second)];
    std::memcpy(c.out, r.bytes, 4);
    c.out += r.length;
    *c.pair_end++ = c.offset + static_cast<std::uint32_t>(c.out - c.base);
}

// The scalar loop, one run between at signs at a time; what the vector loops leave over.
// Whether a lone at sign at the end is left pending.
template <typename Table>
bool scan_plain(const Table& replacements, Cursor& c) {
    while (c.p < c.end) {
        const auto* at =
            static_cast<const char*>(std::memchr(c.p, '@', static_cast<std::size_t>(c.end - c.p)));
        const char* run_end = at == nullptr ? c.end : at;
        std::memcpy(c.out, c.p, static_cast<std::size_t>(run_end - c.p));
        c.out += run_end - c.p;
        if (at == nullptr) break;
        if (at + 1 == c.end) {
            c.p = c.end;
            return true;
        }
        emit_pair(replacements, c, at[1]);
        c.p = at + 2;
    }
    c.p = c.end;
    return false;
}

#if defined(MCIDWEX_X86)
// The vector loops: a chunk of W bytes is copied as it is while its at signs are found; then
// each at sign of it becomes its pair's replacement, and the W bytes after that pair are stored
// again, at their place moved on (a vector store or two, no loop). A pair whose at sign is the
// chunk's last byte takes the first byte of the next chunk. Reads reach up to 2 W + 1 bytes
// past the place, so a loop stops that far before the block's end. Each loop works on its
// own copy of the cursor: a store of converted bytes could otherwise be taken to change the
// cursor itself.
template <int W>
constexpr std::ptrdiff_t kMargin = 2 * W + 2;

// W bytes copied with the compiler's vector type of 16 or 32 bytes: inlined into a loop built
// for AVX2 they become 32-byte moves, elsewhere 16-byte ones.
// (Declared as the compilers' own headers declare their unaligned vector types: an alias
// declaration may lose the lowered alignment.)
typedef long long Bytes16 __attribute__((vector_size(16), may_alias, aligned(1)));
typedef long long Bytes32 __attribute__((vector_size(32), may_alias, aligned(1)));
template <int W>
[[gnu::always_inline]] inline void copy_bytes(char* to, const char* from) {
    if constexpr (W % 32 == 0) {
        for (int k = 0; k < W; k += 32) {
            *reinterpret_cast<Bytes32*>(to + k) = *reinterpret_cast<const Bytes32*>(from + k);
        }
    } else {
        for (int k = 0; k < W; k += 16) {
            *reinterpret_cast<Bytes16*>(to + k) = *reinterpret_cast<const Bytes16*>(from + k);
        }
    }
}

// The at signs of a chunk of W bytes starting at c.p (bits of `mask`), already stored as they
// are at c.out. Inlined into each vector loop, so the store of W bytes is a vector store.
template <int W, typename Table>
[[gnu::always_inline]] inline void replace_pairs(const Table& replacements, Cursor& c,
                                                 std::uint64_t mask) {
    const char* const p = c.p;
    char* const out_at_p = c.out;
    std::ptrdiff_t shift = 0;  // how far the codes so far have moved the chunk's bytes
    int next = W;
    do {
        const int i = __builtin_ctzll(mask);
        c.out = out_at_p + i + shift;
        emit_pair(replacements, c, p[i + 1]);
        shift = c.out - (out_at_p + i + 2);
        copy_bytes<W>(c.out, p + i + 2);
        // The pair's second byte is no at sign of its own.
        mask &= (~std::uint64_t{1} << i) << 1;
        if (i == W - 1) next = W + 1;
    } while (mask != 0);
    c.p = p + next;
    c.out = out_at_p + next + shift;
}

// A chunk of 64 bytes with no at sign, or one before its last byte, stored as it is at c.out:
// the same steps either way, with no branch on which. In a sparse text (one at sign in a
// hundred bytes) about half the chunks hold one, and a branch on it is guessed wrong every
// other chunk; that cost more than the byte loop's own work. With none, the pair is stored
// past the chunk, where the next one goes, and not noted. The chunk after it starts 64 bytes
// on in any case, so reading it waits for nothing of this one.
// (tzcnt gives 64 for no at sign, and the growth is masked, not chosen: the compiler would
// turn a choice back into the branch.)
template <typename Table>
[[gnu::always_inline]] __attribute__((target("avx2,bmi"))) inline void take_lone_pair(
    const Table& replacements, Cursor& c, std::uint64_t mask) {
    const auto i = static_cast<std::ptrdiff_t>(_tzcnt_u64(mask));
    const auto one = static_cast<std::ptrdiff_t>(mask != 0);
    const auto& r = replacements[static_cast<std::uint8_t>(c.p[i + 1])];
    char* const at = c.out + i;
    std::memcpy(at, r.bytes, 4);
    const std::ptrdiff_t grows = (r.length - 2) & -one;
    *c.pair_end = c.offset + static_cast<std::uint32_t>(at + 2 + grows - c.base);
    c.pair_end += one;
    copy_bytes<64>(at + 2 + grows, c.p + i + 2);
    c.p += 64;
    c.out += 64 + grows;
}

// One chunk of 64 bytes: copied as it is, then its pairs.
template <typename Table>
[[gnu::always_inline]] __attribute__((target("avx2,bmi"))) inline void take_chunk(
    const Table& replacements, Cursor& c, __m256i at_signs) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.p));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.p + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.out), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.out + 32), second);
    const std::uint64_t mask =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(first, at_signs))) |
        std::uint64_t{
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(second, at_signs)))}
            << 32;
    // Two at signs or more, or one that ends the chunk (its pair reaches into the next).
    if ((mask & ((mask - 1) | (std::uint64_t{1} << 63))) != 0) {
        replace_pairs<64>(replacements, c, mask);
        return;
    }
    take_lone_pair(replacements, c, mask);
}

// Four chunks at a time, copied in one step when none holds an at sign (most of a text
// without codes, a branch guessed right there), else one by one. A step takes up to 65 bytes
// more than its four chunks, so it stops that much before the end too.
template <typename Table>
__attribute__((target("avx2,bmi"))) void scan_avx2(const Table& replacements, Cursor& cursor) {
    Cursor c = cursor;
    const __m256i at_signs = _mm256_set1_epi8('@');
    while (c.end - c.p > kMargin<64> + 4 * 65) {
        __m256i bytes[8];
        __m256i any = _mm256_setzero_si256();
        for (int k = 0; k < 8; ++k) {
            bytes[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.p + 32 * k));
            any = _mm256_or_si256(any, _mm256_cmpeq_epi8(bytes[k], at_signs));
        }
        if (_mm256_testz_si256(any, any) != 0) {
            for (int k = 0; k < 8; ++k) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(c.out + 32 * k), bytes[k]);
            }
            c.p += 256;
            c.out += 256;
            continue;
        }
        for (int k = 0; k < 4; ++k) take_chunk(replacements, c, at_signs);
    }
    while (c.end - c.p > kMargin<64>) take_chunk(replacements, c, at_signs);
    cursor = c;
}

template <typename Table>
void scan_sse2(const Table& replacements, Cursor& cursor) {
    Cursor c = cursor;
    const __m128i at_signs = _mm_set1_epi8('@');
    while (c.end - c.p > kMargin<16>) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c.out), chunk);
        const auto mask =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, at_signs)));
        if (mask == 0) {
            c.p += 16;
            c.out += 16;
            continue;
        }
        replace_pairs<16>(replacements, c, mask);
    }
    cursor = c;
}

// Whether the processor has AVX2 (and BMI1, for tzcnt) and the system keeps its registers: two
// cpuid leaves and xgetbv, asked once. (The compiler's own feature check asks many leaves, each of
// which a virtual machine may trap: that cost every run a millisecond.)
bool has_avx2() {
    static const bool avx2 = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
        const bool avx_saved = (c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0;
        if (!avx_saved) return false;
        unsigned xcr0_low = 0, xcr0_high = 0;
        __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        if ((xcr0_low & 6) != 6) return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0 &&
               (b & bit_BMI) != 0;
    }();
    return avx2;
}
#endif

}  // namespace

StreamConverter::StreamConverter(const CodeTable& table, Loop loop)
    : replacements_(&table.pair_table()) {
#if defined(MCIDWEX_X86)
    loop_ = loop == Loop::Widest && !has_avx2() ? Loop::Sse2 : loop;
#else
    (void)loop;
#endif
}

// The inverse of output_room() and pair_room(): the largest n with output_room(n) <= byte_room
// and pair_room(n) <= pair_room, odd lengths included, so a room made for n bytes always takes
// n bytes (one byte included) and the conversion never stands still.
std::size_t StreamConverter::block_fitting(std::size_t byte_room, std::size_t pair_room) {
    if (byte_room < kOverrun || pair_room < 2) return 0;
    return std::min((2 * (byte_room - kOverrun) + 1) / 3, 2 * (pair_room - 2) + 1);
}

StreamConverter::Converted StreamConverter::convert(std::string_view block, Room room) {
    Cursor c{block.data(), block.data() + block.size(), room.bytes, room.bytes, room.pair_ends,
             room.offset};
    if (pending_at_ && c.p < c.end) {
        pending_at_ = false;
        emit_pair(*replacements_, c, *c.p++);
    }
#if defined(MCIDWEX_X86)
    if (loop_ == Loop::Widest) {
        scan_avx2(*replacements_, c);
    } else if (loop_ == Loop::Sse2) {
        scan_sse2(*replacements_, c);
    }
#endif
    if (scan_plain(*replacements_, c)) pending_at_ = true;
    return {static_cast<std::size_t>(c.out - room.bytes),
            static_cast<std::size_t>(c.pair_end - room.pair_ends)};
}

StreamConverter::Converted StreamConverter::finish(Room room) {
    if (!pending_at_) return {0, 0};
    pending_at_ = false;
    room.bytes[0] = '@';
    room.pair_ends[0] = room.offset + 1;
    return {1, 1};
}

}  // namespace mcidwex
