#pragma once

#include <cstddef>
#include <string_view>

namespace mcidwex {

// A regular file read in place, one mapped window at a time, so that its bytes are touched
// once in user space instead of being copied into a buffer first. Another program may cut the
// file short while a window is in use, and reading a page past the new end would make the
// system kill the run (SIGBUS): here that page reads as zeros instead, and the window is marked
// as not whole, so its bytes can be refused. One per thread at a time: SIGBUS is taken over
// while any of them maps.
class MappedInput {
  public:
    // Maps the file from its start up to `left_for_reading` bytes before its end, when it is a
    // regular file of `regular_size` bytes (0 for any other file), read from its start and
    // longer than that; else maps nothing.
    MappedInput(int fd, std::size_t regular_size, std::size_t left_for_reading);
    ~MappedInput();
    MappedInput(const MappedInput&) = delete;
    MappedInput& operator=(const MappedInput&) = delete;

    // The next window, in order; empty once the mapped part is over.
    std::string_view next_window();
    // Once the mapped part is over, sets the file's read position to where it ended, so that
    // reading goes on from there: 0, or the reason it could not be set.
    int resume_reading();
    // Whether the last window held the file's bytes throughout its use.
    bool window_whole() const;

  private:
    void unmap_window();

    int fd_;
    std::size_t end_ = 0;  // where the mapped part ends
    std::size_t at_ = 0;   // where the next window starts
    char* window_ = nullptr;
    std::size_t window_size_ = 0;
    bool handling_bus_errors_ = false;
};

}  // namespace mcidwex
