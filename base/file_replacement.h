#pragma once

#include <sys/stat.h>

#include <string>

#include "base/directory_entry.h"
#include "base/file_handle.h"

namespace mcidwex {

// What to do when a file of the backup name exists already.
enum class OlderBackup { Replace, Refuse };

// Replaces a file by new content the way sed -i does, never rewriting it in place: the file
// is opened once and checked on its descriptor (a regular file, not a symbolic link), locked
// against a second run, and the new content goes into a new file in the same directory (an
// unnamed one where the system allows, else one created so that it can follow no link and
// reuse no entry), owned by the original's owner and group. Only commit() changes the
// directory: the new file gets the original's mode and access list, the original is kept
// under the backup name (a hard link; on a file system without them a rename) and the new
// file takes the name with one rename. So the name holds the complete original or the
// complete new content at every instant, and after any failure or signal before commit()
// everything is as it was. Refusals and failures are FatalErrors with the table's errors: 53
// no such file, 58 the backup exists (Refuse) or is the file itself, 70 another run holds the
// file, 75 not a regular file or access refused, 67 no room for the new file.
class FileReplacement {
  public:
    // `backup_name` is the backup's name in the same directory (one part, no separator).
    FileReplacement(DirectoryEntry file, const std::string& backup_name, OlderBackup older);
    ~FileReplacement();  // removes the new file unless committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // The original content, open for reading from its start.
    FileHandle& original() { return original_; }
    // The new file, open for writing, empty.
    FileHandle& replacement() { return replacement_; }

    // Keeps the original under the backup name and moves the new file into place.
    void commit();
    // After commit(): removes another entry of the directory, unless it is the original
    // (on a file system that ignores case, another spelling of the backup is the backup).
    void remove_unless_original(const std::string& name) noexcept;

  private:
    // Removes the new file and leaves everything as it was.
    void abandon() noexcept;
    void open_original();
    void check_backup() const;
    void create_replacement();
    void give_replacement_a_name();
    void carry_over_access();
    void keep_original_as_backup();
    void remove_if_original(const std::string& name) noexcept;
    mode_t replacement_mode() const;

    FileHandle directory_;
    FileHandle original_;
    FileHandle replacement_;
    struct stat original_status_ {};
    std::string name_;
    std::string backup_name_;
    std::string replacement_name_;  // empty while the new file has no name
    OlderBackup older_;
    bool owner_kept_ = false;
    bool group_kept_ = false;
    bool committed_ = false;
};

}  // namespace mcidwex
