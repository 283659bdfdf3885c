#pragma once

#include <sys/stat.h>

#include "base/fatal_error.h"

namespace mcidwex {

// A directory that is append-only or immutable (chattr +a, +i) takes no rename over one of its
// entries (an append-only one takes new entries, an immutable one nothing): a replacement or a
// restore there fails before anything is done (75, "its directory is append-only or
// immutable, left as it was"). Told by the directory's status where the file system gives
// these attributes (`status`, its statx), else by its flags; neither telling, it goes on.
void refuse_append_only_or_immutable(int directory, const struct statx& status, Site site);
// The two halves of it: whether the directory is so, and the refusal.
bool append_only_or_immutable(int directory, const struct statx& status);
[[noreturn]] void fail_append_only_or_immutable(Site site);

}  // namespace mcidwex
