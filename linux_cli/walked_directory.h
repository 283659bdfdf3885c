#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/file_handle.h"

namespace mcidwex {

// A directory a walk read, known by its parent, its name and its identity, not by a
// descriptor held for the whole run, so a tree of more directories than the descriptor limit
// still works. Promises: the start, each pinned directory and a few used last (at most 64 and
// a quarter of the limit) stay open; any other is opened again from its parent, following no
// link, and must be the very directory the walk read (device and inode), else it fails; its
// own name is all it holds (the path shown is built from the parents). Safe from several jobs
// at once. Needs: std::make_shared, to lend its own descriptor (see open()).
class WalkedDirectory final : public std::enable_shared_from_this<WalkedDirectory>,
                              private DescriptorLender {
  public:
    // The start of a walk, open for as long as anything below it is, shown as `shown`.
    WalkedDirectory(FileHandle start, std::string shown);
    // A directory the walk opened below `parent`, under `name`: the descriptor becomes its
    // own (not a copy); `status` is what fstat said of it.
    WalkedDirectory(std::shared_ptr<const WalkedDirectory> parent, std::string name,
                    FileHandle&& opened, const struct stat& status);
    WalkedDirectory(std::shared_ptr<const WalkedDirectory> parent, std::string name,
                    FileHandle opened);
    ~WalkedDirectory();
    WalkedDirectory(const WalkedDirectory&) = delete;
    WalkedDirectory& operator=(const WalkedDirectory&) = delete;

    // A descriptor of the directory, open for reading, for as long as the handle lives. A
    // failure is the fatal error for it, in the system's words ("Too many open files"). The
    // start's, and a pinned directory's, is its own descriptor, lent (the handle holds a pin
    // and the directory meanwhile): no lock and no system call. Else a copy, the caller's.
    FileHandle open() const;

    // Keeps the directory open until as many unpin() calls; false, leaving it unpinned, when
    // it cannot be opened (open() then meets the failure again).
    bool pin() const;
    void unpin() const;

    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    const WalkedDirectory* parent() const { return parent_.get(); }
    // Its name in its parent; for the start, the name it is shown by.
    const std::string& name() const { return name_; }
    std::size_t depth() const { return depth_; }
    // The path shown for it: the start as given, then each name below it.
    std::string shown() const;

  private:
    friend class OpenDirectories;
    // A lent descriptor let go: the handle's pin goes.
    void let_go(int fd) const noexcept override;
    // Its descriptor, opened again when it is not open; under the lock of the open ones.
    int descriptor() const;

    std::shared_ptr<const WalkedDirectory> parent_;
    std::string name_;
    std::size_t depth_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    mutable std::atomic<int> fd_{-1};  // while it is open
    mutable std::atomic<int> pins_{0};
};

// Appends a name below a path shown: "board" and "x" give "board/x", "board/" and "x" too.
void append_shown(std::string& path, const std::string& name);

}  // namespace mcidwex
