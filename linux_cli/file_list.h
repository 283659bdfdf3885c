#pragma once

#include <vector>

#include "linux_cli/batch_item.h"
#include "linux_cli/options.h"

namespace mcidwex {

// The names of a batch in the order they are reported: each name given, in turn, and with -r
// what the walk of a directory given finds in its place. One name reached twice ("a.ans
// ./a.ans", overlapping starts: the same name in the same directory, known by the
// directory's device and inode) is taken once. Another name of a file already listed (a hard
// link) is taken on its own, as sed -i takes it, after a Note naming the first.
std::vector<BatchItem> file_list(const LinuxOptions& options);

// How many of them are files (a directory not entered is not one).
std::size_t counted_files(const std::vector<BatchItem>& items);

}  // namespace mcidwex
