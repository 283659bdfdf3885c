#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "screen/count_text.h"

namespace mcidwex {

// The lines "LABEL COUNT\r\n" of counts one after another, put into a buffer as far as it has
// room: each line is the one before it with the count's digits patched, and a run of lines
// that differ only in the last digit (or not at all, from 1E+07 on) is copied from one text.
class CountLines {
  public:
    CountLines(std::string_view label, std::uint64_t next) : line_(next, label, "\r\n") {}

    // The lines of the counts from next() up to `last`, as many whole ones as `room` bytes
    // hold; returns the bytes put.
    std::size_t put(char* to, std::size_t room, std::uint64_t last);
    // The count of the next line to put.
    std::uint64_t next() const { return line_.count(); }

  private:
    CountingText line_;
};

}  // namespace mcidwex
