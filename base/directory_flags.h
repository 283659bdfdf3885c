#pragma once

#include <sys/stat.h>

#include "base/fatal_error.h"

namespace mcidwex {

// Whether a directory is append-only or immutable (chattr +a, +i), which takes no rename over
// one of its entries, and the refusal a replacement or a restore there makes before anything
// is done (75, "its directory is append-only or immutable, left as it was"). Told by the
// directory's statx (`status`) where the file system gives these attributes, else by the
// directory's flags; where neither tells, it is not.
void refuse_append_only_or_immutable(int directory, const struct statx& status, Site site);
// The two halves: whether the directory is so, and the refusal at `site`.
bool append_only_or_immutable(int directory, const struct statx& status);
[[noreturn]] void fail_append_only_or_immutable(Site site);

}  // namespace mcidwex
