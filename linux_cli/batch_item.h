#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/fatal_error.h"
#include "linux_cli/walked_directory.h"

namespace mcidwex {

// One name of a batch, in the order it is reported: a name given on the command line, or
// something a walk of a directory found (then the file is looked at in the very directory the
// walk read, whatever happens to the path meanwhile: see walked_directory.h). An item holds
// its own name only: the path shown for what a walk found is built from its directory's
// parents when it is asked for, so a deep tree costs each level's name once.
struct BatchItem {
    enum class Kind {
        Named,            // given on the command line: looked at as given
        Found,            // a regular file a walk found
        Link,             // a symbolic link a walk found: never followed
        Special,          // a FIFO, device or socket a walk found
        OtherFileSystem,  // a directory on another file system, not entered
        Failed,           // a directory the walk could not open or list, an entry it could
                          // not look at, or a DIR given that it could not start from
        Note,             // no file to work on, told with -v only: a backup the walk found
    };
    Kind kind = Kind::Named;
    // What a walk found: the directory it read. None for a name given (or a DIR given that
    // could not be started from).
    std::shared_ptr<const WalkedDirectory> directory;
    // As given; for what a walk found, its name in `directory`.
    std::string name;
    bool shown_as_directory = false;           // shown with a trailing '/': a directory not entered
    Error error = Error::PathFileAccessError;  // Failed: why
    std::string explanation;                   // Failed, Note: in words
    // The file's identity where known (a regular file), and its backup's (FILE+SUFFIX) where
    // the walk's listing showed one (or, for --restore, a name given has one): two names of
    // one file are never worked on at the same time.
    dev_t device = 0;
    ino_t inode = 0;
    ino_t backup_inode = 0;
    // The directory it stands in (its device and inode; 0 and 0 where unknown): jobs spread
    // over directories.
    dev_t directory_device = 0;
    ino_t directory_inode = 0;
    // Items of one family are never worked on at the same time: a file and its backups
    // (the same name in the same directory, without the suffix's repeats).
    std::string family;

    // The name as shown: as given, or the path below the start given.
    std::string shown_name() const {
        if (directory == nullptr) return name;
        std::string shown = directory->shown();
        append_shown(shown, name);
        if (shown_as_directory) shown += '/';
        return shown;
    }
    // Fails it for want of memory, allocating nothing (the text fits in the string itself).
    void fail_for_memory() {
        kind = Kind::Failed;
        error = Error::OutOfMemory;
        explanation = error_text(Error::OutOfMemory);
    }
    // A file the walk found whose directory's listing holds no backup name: none to look up.
    bool backup_not_listed() const { return kind == Kind::Found && backup_inode == 0; }
};

}  // namespace mcidwex
