#pragma once

#include <vector>

#include "linux_cli/batch_item.h"
#include "linux_cli/options.h"

namespace mcidwex {

// The names of a batch in the order they are reported: each name given, in turn, and with -r
// what the walk of a directory given finds in its place. One file is taken once, under the
// first name that leads to it (by device and inode: "a.ans ./a.ans", hard links, overlapping
// starts).
std::vector<BatchItem> file_list(const LinuxOptions& options);

// How many of them are files (a directory not entered is not one).
std::size_t counted_files(const std::vector<BatchItem>& items);

}  // namespace mcidwex
