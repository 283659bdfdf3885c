#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/file_handle.h"

namespace mcidwex {

// A directory a walk read, known by its parent, its name and its identity rather than by a
// descriptor held for the whole run: a tree of more directories than the descriptor limit
// allows still works. A few of the directories used last stay open (at most 64 and a quarter
// of the descriptor limit; the start always); any other is opened again from its parent,
// following no link, and must be the very directory the walk read (device and inode), else
// it fails: a directory moved or swapped meanwhile leads nowhere else. Safe to use from
// several jobs at once.
class WalkedDirectory {
  public:
    // The start of a walk, open for as long as anything below it is.
    explicit WalkedDirectory(FileHandle start);
    // A directory the walk opened below `parent`, under `name`.
    WalkedDirectory(std::shared_ptr<const WalkedDirectory> parent, std::string name,
                    FileHandle opened);
    ~WalkedDirectory();
    WalkedDirectory(const WalkedDirectory&) = delete;
    WalkedDirectory& operator=(const WalkedDirectory&) = delete;

    // A descriptor of the directory, open for reading, the caller's to close. A failure is
    // the fatal error for it, in the system's words ("Too many open files").
    FileHandle open() const;

    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

  private:
    friend class OpenDirectories;
    // Its descriptor, opened again when it is not open; under the lock of the open ones.
    int descriptor() const;

    std::shared_ptr<const WalkedDirectory> parent_;
    std::string name_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    mutable int fd_ = -1;  // while it is one of those kept open
};

}  // namespace mcidwex
