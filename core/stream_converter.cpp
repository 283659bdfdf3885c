#include "core/stream_converter.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mcidwex {
namespace {

// Every pair grows by at most one byte, so a block's output is at most half as long again;
// the scan below may store up to 66 bytes beyond what it keeps, and finish() adds one byte.
std::size_t buffer_bytes_for(std::size_t block_size) {
    return block_size + block_size / 2 + 72;
}

// A pair takes two bytes of the block, or one when its at sign ended the block before; and
// finish() may add the lone at sign.
std::size_t pairs_for(std::size_t block_size) {
    return block_size / 2 + 2;
}

}  // namespace

StreamConverter::StreamConverter(const CodeTable& table) {
    for (int b = 0; b < 256; ++b) {
        const auto second = static_cast<std::uint8_t>(b);
        const std::string_view code = table.replacement_after_at(second);
        Replacement& r = replacements_[b];
        if (code.empty()) {
            r = Replacement{{'@', static_cast<char>(second), 0, 0}, 2};
        } else {
            r = Replacement{{code[0], code[1], code[2], 0}, 3};
        }
    }
    reserve_for(0);
}

// The buffers grow to the largest block seen; they are empty whenever this is called.
void StreamConverter::reserve_for(std::size_t block_size) {
    const std::size_t bytes = buffer_bytes_for(block_size);
    if (bytes <= capacity_) return;
    buffer_.reset(new char[bytes]);
    pair_ends_.reset(new std::uint32_t[pairs_for(block_size)]);
    capacity_ = bytes;
}

void StreamConverter::convert(std::string_view block) {
    reserve_for(block.size());
    const char* p = block.data();
    const char* const end = p + block.size();
    char* const base = buffer_.get();
    char* out = base;
    std::uint32_t* pair_end = pair_ends_.get();

    // Branch-free: four bytes copied, the place moved on by two or three.
    const auto emit_pair = [&](char*& to, char second) {
        const Replacement& r = replacements_[static_cast<std::uint8_t>(second)];
        std::memcpy(to, r.bytes, 4);
        to += r.length;
        *pair_end++ = static_cast<std::uint32_t>(to - base);
    };

    if (pending_at_ && p < end) {
        pending_at_ = false;
        emit_pair(out, *p++);
    }
#if defined(__SSE2__)
    // Sixty-four bytes at a time, copied as they are while their at signs are found. Then each
    // at sign of the chunk in turn becomes its pair's new code, and the rest of the chunk is
    // copied again right after it: the next at sign's place is known already, so no pair waits
    // for the chunk to be looked at again. Reads and copies reach up to 64 bytes further.
    const __m128i at_signs = _mm_set1_epi8('@');
    const auto copy_16 = [](const char* from, char* to) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), chunk);
        return chunk;
    };
    const auto at_mask = [&](const char* from, char* to) {
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(copy_16(from, to), at_signs))));
    };
    while (end - p > 128) {
        std::uint64_t mask = at_mask(p, out) | at_mask(p + 16, out + 16) << 16 |
                             at_mask(p + 32, out + 32) << 32 | at_mask(p + 48, out + 48) << 48;
        std::ptrdiff_t next = 64;
        while (mask != 0) {
            const int i = __builtin_ctzll(mask);
            char* after = out + i;
            emit_pair(after, p[i + 1]);
            for (int k = 0; k < 64; k += 16) copy_16(p + i + 2 + k, after + k);
            out = after - (i + 2);  // the place of p[0], moved on by the codes so far
            // The pair's second byte is no at sign of its own; the pair of an at sign in the
            // last place takes the first byte of the next chunk.
            mask &= (~std::uint64_t{1} << i) << 1;
            if (i == 63) next = 65;
        }
        p += next;
        out += next;
    }
#endif
    while (p < end) {
        const auto* at =
            static_cast<const char*>(std::memchr(p, '@', static_cast<std::size_t>(end - p)));
        const char* run_end = at == nullptr ? end : at;
        std::memcpy(out, p, static_cast<std::size_t>(run_end - p));
        out += run_end - p;
        if (at == nullptr) break;
        if (at + 1 == end) {
            pending_at_ = true;
            break;
        }
        emit_pair(out, at[1]);
        p = at + 2;
    }
    size_ = static_cast<std::size_t>(out - base);
    pairs_ = static_cast<std::size_t>(pair_end - pair_ends_.get());
}

void StreamConverter::finish() {
    if (!pending_at_) return;
    pending_at_ = false;
    buffer_[size_++] = '@';
    pair_ends_[pairs_++] = static_cast<std::uint32_t>(size_);
}

std::size_t StreamConverter::pairs_within(std::size_t n) const {
    const std::uint32_t* const ends = pair_ends_.get();
    return static_cast<std::size_t>(std::upper_bound(ends, ends + pairs_, n) - ends);
}

void StreamConverter::clear() {
    size_ = 0;
    pairs_ = 0;
}

}  // namespace mcidwex
