#pragma once

#include <sys/stat.h>

namespace mcidwex {

// What a dry run asks of the kernel's rules instead of trying: the look at a file's directory
// that a replacement's checks judge, and the owner and group a new file there would get.
// Neither creates, locks or changes anything.

// A file's directory: its status (mode, owner, group, the append-only and immutable
// attributes) and whether this user may make an entry in it, the kernel's answer (access
// lists and read-only mounts included). The same for every file of the directory, so a dry
// run over many files may take it once a directory. Failures are kept as the system's errors
// (0: none), for the checks to meet in their order.
struct DirectoryLook {
    int status_error = 0;  // the statx's errno
    struct statx status {};
    bool append_only_or_immutable = false;
    int entry_error = 0;  // why this user may make no entry there (faccessat's errno)
};
// The status part alone (entry_error stays 0), as a real replacement looks.
DirectoryLook look_at_directory_status(int directory);
DirectoryLook look_at_directory(int directory);

// Whether a new file made by this user in a directory of `directory` status could be given
// the owner and the group of `original`: root gives any; any other user keeps only his own
// as owner, and as group one he is in or the one a new file gets anyway (the directory's,
// where it is set-group-ID, else his own).
struct OwnershipForeseen {
    bool owner_kept = false;
    bool group_kept = false;
};
OwnershipForeseen foresee_ownership(const struct stat& original, const struct statx& directory);

}  // namespace mcidwex
