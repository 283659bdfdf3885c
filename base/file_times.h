#pragma once

#include <sys/stat.h>

#include "base/fatal_error.h"

namespace mcidwex {

// A file's times as a replacement keeps and compares them.
// Whether the file whose status is `now` differs from what `then` saw: its size, its
// modification time or its change time (a write within one clock tick cannot be seen).
bool changed_since(const struct stat& now, const struct stat& then);
// Gives the file open at `fd` the access and modification times of `from`; fails at `site`.
void copy_times(int fd, const struct stat& from, Site site);

}  // namespace mcidwex
