#pragma once

#include <sys/eventfd.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "base/file_handle.h"
#include "core/code_table.h"
#include "core/output_ring.h"
#include "core/stream_converter.h"

namespace mcidwex::testing {

// How a text is handed to an output ring: `slice` bytes converted at a time; with
// `wait_every`, the input keeps the conversion waiting after every so many bytes (it is
// readable again at once), so that what is converted goes out in parts of blocks. Header
// only: the fuzz targets use it too.
struct Feed {
    std::size_t slice = 65536;
    std::size_t wait_every = 0;
};

// Converts the text through the ring as the stream conversion does, each slice into the room
// the converter needs for it, and finishes it (after a failure, as a run does).
inline void convert_through(OutputRing& ring, const CodeTable& table, std::string_view text,
                            Feed feed) {
    const FileHandle readable(::eventfd(1, EFD_CLOEXEC));
    StreamConverter converter(table);
    std::size_t since_wait = 0;
    try {
        while (!text.empty()) {
            const std::size_t n = std::min(text.size(), std::max<std::size_t>(feed.slice, 1));
            const OutputRing::Space space =
                ring.space(StreamConverter::output_room(n), StreamConverter::pair_room(n));
            ring.added(converter.convert(text.substr(0, n), space.room));
            text.remove_prefix(n);
            since_wait += n;
            if (feed.wait_every != 0 && since_wait >= feed.wait_every) {
                ring.wait_until_readable(readable.fd());
                since_wait = 0;
            }
        }
        const OutputRing::Space space = ring.space(StreamConverter::output_room(1), 1);
        ring.added(converter.finish(space.room));
        ring.finish();
    } catch (...) {
        ring.finish_after_failure();
        throw;
    }
}

}  // namespace mcidwex::testing
