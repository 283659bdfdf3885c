#pragma once

#include <sys/types.h>

#include <string_view>

namespace mcidwex {

// One write(2) of some of `bytes`, on the calling thread. Promises: a stalled reader (a
// terminal stopped with Ctrl-S, a full pipe, a FIFO nobody reads) cannot hold it up for long
// once the run is asked to end: such a descriptor (anything but a regular file) is then given
// what is left of a short grace period to take a piece small enough to go in without
// blocking; a non-blocking descriptor (O_NONBLOCK inherited from the shell) is waited for
// rather than failed. Returns how many bytes went out, or -1 with errno: ETIMEDOUT when the
// grace period ran out, EINTR when a signal came (the caller's checkpoint decides).
ssize_t write_some_bounded(int fd, std::string_view bytes);

}  // namespace mcidwex
