#pragma once

#include "base/fatal_error.h"

namespace mcidwex {

// Gives the file open at `to` the access list (system.posix_acl_access) of the one open at
// `from`, and none where that has none or its file system keeps none: a list the new file
// took from its directory's default could give others access the original never gave. A
// list that cannot be read fails at `read_site`, one that cannot be given or taken away at
// `write_site`. A new file without a list is asked, not told to drop one (the cheaper call,
// most of all on a journalled file system). Returns whether it gave `to` a list (which sets
// its mode from the list too).
bool copy_access_list(int from, int to, Site read_site, Site write_site);

}  // namespace mcidwex
