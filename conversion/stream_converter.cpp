/*
 * Copies the text in runs between at signs, found with memchr, and replaces the pairs. Blocks must
 * come in input order, since pending_at_ carries an at sign from the end of one to the next;
 * finish comes last and puts out one still waiting.
 */
#include "conversion/stream_converter.h"

#include <cstring>

namespace mcidwex {

StreamConverter::StreamConverter(const CodeTable& table, PairObserver& observer)
    : table_(table), observer_(observer) {}

void StreamConverter::convert(std::string_view block, std::string& out) {
    const char* p = block.data();
    const char* const end = p + block.size();
    if (pending_at_ && p < end) {
        pending_at_ = false;
        emit_pair(*p++, out);
    }
    while (p < end) {
        const auto* at = static_cast<const char*>(std::memchr(p, '@', static_cast<std::size_t>(end - p)));
        if (at == nullptr) {
            out.append(p, end);
            return;
        }
        out.append(p, at);
        // For the blocks "ab@" and "gc", the first call appends "ab", and the second passes 'g' to
        // emit_pair before it copies "c".
        if (at + 1 == end) {
            pending_at_ = true;
            return;
        }
        emit_pair(at[1], out);
        p = at + 2;
    }
}

void StreamConverter::finish(std::string& out) {
    if (!pending_at_) return;
    pending_at_ = false;
    out.push_back('@');
    observer_.on_pair();
}

void StreamConverter::emit_pair(char second, std::string& out) {
    const std::string_view code = table_.replacement_after_at(static_cast<std::uint8_t>(second));
    if (code.empty()) {
        out.push_back('@');
        out.push_back(second);
    } else {
        out.append(code);
    }
    observer_.on_pair();
}

}  // namespace mcidwex
