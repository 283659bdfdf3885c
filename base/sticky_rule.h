#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace mcidwex {

// The rule a replacement keeps in a sticky directory (/tmp): the kernel's for a user who is
// not root (only the entry's owner or the directory's may rename over or remove an entry),
// and beyond it, for root too, that of the entries only the file's owner's and the
// directory's owner's are replaced or removed: another user's entry is that user's, whoever
// runs the conversion. Outside a sticky directory every entry may go.
class StickyRule {
  public:
    StickyRule(mode_t directory_mode, uid_t directory_owner, uid_t file_owner)
        : sticky_((directory_mode & S_ISVTX) != 0),
          directory_owner_(directory_owner),
          file_owner_(file_owner) {}

    bool sticky() const { return sticky_; }
    // Whether `user` may rename over the file itself.
    bool may_replace_file(uid_t user) const {
        return !sticky_ || user == 0 || user == file_owner_ || user == directory_owner_;
    }
    // Whether `user` replaces or removes another entry, one of `entry_owner`.
    bool removable(uid_t user, uid_t entry_owner) const {
        if (!sticky_) return true;
        const bool kernel_allows = user == 0 || user == entry_owner || user == directory_owner_;
        const bool owners_entry = entry_owner == file_owner_ || entry_owner == directory_owner_;
        return kernel_allows && owners_entry;
    }

  private:
    bool sticky_;
    uid_t directory_owner_;
    uid_t file_owner_;
};

}  // namespace mcidwex
