#pragma once

#include <cstddef>

namespace mcidwex {

// Makes room in the process's descriptor table for `count` descriptors more than are open
// now (at most the limit allows), opening none of them. Meant while the process has one
// thread: the kernel grows the table of a process of several threads only after an RCU grace
// period (about 20 ms on this project's machines), every open of the process waiting
// meanwhile; a table once grown stays so. Failing, it leaves the table as it was (only speed
// is lost).
void make_room_for_descriptors(std::size_t count);

// How many of the descriptors numbered below `below` the process has open now: those in
// /proc/self/fd, or where that cannot be read, those poll() finds open among the first
// 65 536.
std::size_t open_descriptors(std::size_t below);

}  // namespace mcidwex
