#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/fatal_error.h"
#include "linux_cli/walked_directory.h"

namespace mcidwex {

// One name of a batch, in the order it is reported: a name given on the command line, or
// something a walk of a directory found (then the file is looked at in the very directory the
// walk read, whatever happens to the path meanwhile: see walked_directory.h).
struct BatchItem {
    enum class Kind {
        Named,            // given on the command line: looked at as given
        Found,            // a regular file a walk found
        Link,             // a symbolic link a walk found: never followed
        Special,          // a FIFO, device or socket a walk found
        OtherFileSystem,  // a directory on another file system, not entered
        Failed,           // a directory the walk could not open or list, an entry it could
                          // not look at, or a DIR given that it could not start from
        Note,             // no file to work on, told with -v only: a backup the walk found,
                          // or the line before another name of a file already listed
    };
    Kind kind = Kind::Named;
    std::string name;  // as shown: as given, or the path below the start given
    std::shared_ptr<const WalkedDirectory> directory;  // Found: the directory the walk read
    std::string entry_name;                            // Found: the name in it
    Error error = Error::PathFileAccessError;          // Failed: why
    std::string explanation;                           // Failed, Note: in words
    // The file's identity where known (a regular file), and its backup's (FILE+SUFFIX) where
    // the walk's listing showed one (or, for --restore, a name given has one): two names of
    // one file are never worked on at the same time.
    dev_t device = 0;
    ino_t inode = 0;
    ino_t backup_inode = 0;
    // Items of one family are never worked on at the same time: a file and its backups
    // (the same name in the same directory, without the suffix's repeats).
    std::string family;
};

}  // namespace mcidwex
