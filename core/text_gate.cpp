/*
 * Screens each piece of text before it is converted and copies the SAUCE data after the last, both
 * adding to one ConversionTotals.
 */
#include "core/text_gate.h"

#include <cstring>

#include "base/run_signals.h"

namespace mcidwex {

void TextGate::checkpoint() const {
    mcidwex::checkpoint();
    if (options_.stop_when_asked && deferred_signal() != 0) throw Terminated{deferred_signal()};
}

std::string_view TextGate::admit(std::string_view text, ConversionTotals& totals) {
    if (look_for_nul_) {
        if (const void* nul = std::memchr(text.data(), 0, text.size()); nul != nullptr) {
            const auto before =
                static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
            totals.text_holds_nul = true;
            // bytes_read does not include this piece yet: 1000 bytes before it and a NUL at index
            // 5 give 1005.
            totals.first_nul_offset = totals.bytes_read + before;
            look_for_nul_ = false;
            if (options_.stop_at_first_nul) {
                // The NUL and the rest of the piece are neither converted nor counted.
                text = text.substr(0, before);
                closed_ = true;
            }
        }
    }
    totals.bytes_read += text.size();
    return text;
}

std::size_t write_all(FileHandle* output, std::string_view bytes, Site site) {
    // With no output the loop is skipped, yet the full size is returned.
    std::size_t done = output == nullptr ? bytes.size() : 0;
    while (done < bytes.size()) done += output->write_some(bytes.substr(done), site);
    return done;
}

void copy_sauce(const TextReader& reader, FileHandle* output, ConversionTotals& totals, Site site) {
    // Empty until the reader has met the input's end.
    const std::string_view sauce = reader.sauce();
    totals.has_sauce = !sauce.empty();
    totals.bytes_read += sauce.size();
    totals.bytes_written += write_all(output, sauce, site);
}

}  // namespace mcidwex
