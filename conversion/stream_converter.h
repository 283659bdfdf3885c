#pragma once

#include <string>
#include <string_view>

#include "conversion/code_table.h"

namespace mcidwex {

// Told of every at-sign pair, in input order, as soon as it is converted.
class PairObserver {
public:
    virtual ~PairObserver() = default;
    virtual void on_pair() = 0;
};

// The byte loop, block by block: every byte but the at sign is copied; an at sign and the byte
// after it (read from the next block when need be) become the table's new code, or stay as
// they were when no row holds them. A lone at sign at the very end is kept and counted.
class StreamConverter {
public:
    StreamConverter(const CodeTable& table, PairObserver& observer);

    // Appends the converted form of the block to out. out holds everything converted so far,
    // also when the observer throws part way through.
    void convert(std::string_view block, std::string& out);
    // The input has ended.
    void finish(std::string& out);

    // The most that convert() appends for a block of this size.
    static std::size_t max_output(std::size_t block_size) { return block_size + block_size / 2 + 3; }

private:
    void emit_pair(char second, std::string& out);

    const CodeTable& table_;
    PairObserver& observer_;
    bool pending_at_ = false;
};

}  // namespace mcidwex
