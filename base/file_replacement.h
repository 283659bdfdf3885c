#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/directory_entry.h"
#include "base/fatal_error.h"
#include "base/file_handle.h"
#include "base/fresh_name.h"
#include "base/replacement_foresight.h"
#include "base/sticky_rule.h"

namespace mcidwex {

struct ReplacementRules {
    bool replace_backup = false;  // a file of the backup name there already is replaced
    // A user who is not root may commit a file whose owner or group the new file cannot have,
    // with the user's own; otherwise such a file fails before anything changes.
    bool allow_chown = false;
    // The new file gets the original's modification and access times.
    bool keep_date = false;
    // A backup name that is another name of the file itself (a hard link, as a run killed
    // between the backup link and the last rename leaves one) holds nothing the file does not:
    // it is removed in commit() and the backup made anew, instead of failing with 58.
    bool clear_another_name = false;
    // The caller read the directory's listing and found no entry of the backup name (a
    // walk's): it is not looked up again. Only for foresee(): a replacement itself looks.
    bool backup_not_listed = false;
};

// Replaces a file by new content as sed -i does, never in place: opens and locks the file,
// writes the new content to a new file in its directory (unnamed where the system allows)
// with the original's owner and group; commit() gives it the original's mode, access list
// and (when asked) times, keeps the original under the backup name (a hard link, else a
// rename) and moves the new file over the name with one rename.
// Promises: the name holds the whole original or the whole new content at every instant; a
// failure or signal leaves everything as it was (except that with replace_backup a failed last
// rename leaves the backup holding the original), and SIGKILL inside commit() at most files
// of fresh names (leftover_files.h) and the backup as a second name of the original; nothing
// is committed once the name leads elsewhere or the file changed; in a sticky directory no
// other user's entry goes (sticky_rule.h). Failures are FatalErrors: 53 missing, 58 the
// backup exists or is the file, 70 locked or replaced, 67 no room, 75 refused (not a regular
// file, access, owner or group, directory flags, another user's entry, changed).
// Needs: a descriptor of the file's directory, and a backup name of one part in it.
class FileReplacement {
  public:
    // `backup_name` is the backup's name in the same directory (one part, no separator).
    FileReplacement(DirectoryEntry file, const std::string& backup_name, ReplacementRules rules);
    // The same for a file already opened for reading from that entry (O_NOFOLLOW), which is
    // used instead of opening it again, where its reader left it; `opened_status` is its fstat.
    FileReplacement(DirectoryEntry file, FileHandle opened, const struct stat& opened_status,
                    const std::string& backup_name, ReplacementRules rules);
    ~FileReplacement();  // removes the new file unless committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // What the checks found that the replacement deals with instead of failing on it.
    struct Findings {
        // The backup name is another name of the file, which commit() clears (see
        // ReplacementRules::clear_another_name); then also the new files of replacements in
        // the directory that a SIGKILL left (named .mcidwex-*), in the order of their bytes:
        // of a run of this file or any other, this user's or another's, so only told of.
        bool clears_another_name = false;
        std::vector<std::string> left_new_files;
        bool owner_and_group_kept = true;  // else allowed: see owner_and_group_kept()
    };
    // Makes the checks a replacement makes before anything changes, in the order it meets them
    // (the directory's sticky rule and flags, then the backup name and the new file's creation
    // and its owner and group: with Refuse the backup name last, as the backup link meets it),
    // and fails as they would; but takes no lock and creates nothing: whether the new file
    // could be made, and with which owner and group, is asked of the kernel's rules instead of
    // tried. A file that changes meanwhile, a lock held or a disk that fills stay
    // the real replacement's to find. `opened_status` is the file's fstat.
    // `directory`, where given, is the look at the file's directory (see DirectoryLook).
    static Findings foresee(DirectoryEntry file, const struct stat& opened_status,
                            const std::string& backup_name, ReplacementRules rules,
                            const struct DirectoryLook* directory = nullptr);
    // Whether a failure is the refusal of an existing file of the backup name (58), and
    // whether that file leads to the file itself (a symbolic link to it), which no rule
    // replaces.
    static bool refuses_existing_backup(const FatalError& error);
    static bool backup_leads_to_the_file(const FatalError& error);

    // The original content, open for reading from its start.
    FileHandle& original();
    // The original as given opened, where its reader left it (a reader given the file's
    // KeptInput goes back to its start itself, or reads nothing).
    FileHandle& original_as_given() { return original_; }
    // The new file, open for writing, empty.
    FileHandle& replacement() { return replacement_; }
    // Whether the new file has the original's owner and group (always, unless allowed).
    bool owner_and_group_kept() const { return owner_kept_ && group_kept_; }
    // What this replacement's checks found.
    Findings findings() const;

    // Refuses, before anything changes, when another entry of the directory could not be
    // removed after commit(): in a sticky directory one that belongs neither to the file's
    // owner nor to the directory's.
    void check_removable(const std::string& name) const;
    // Keeps the original under the backup name and moves the new file into place.
    void commit();
    // After commit(): removes another entry of the directory, unless it is the original
    // (on a file system that ignores case, another spelling of the backup is the backup).
    void remove_unless_original(const std::string& name) noexcept;

  private:
    struct Foreseeing {};
    FileReplacement(DirectoryEntry file, const struct stat& opened_status,
                    const std::string& backup_name, ReplacementRules rules,
                    const DirectoryLook& directory, Foreseeing);
    // Removes the new file and leaves everything as it was.
    void abandon() noexcept;
    void open_original();
    void check_original();
    void check_directory();
    void judge_directory(const DirectoryLook& look);
    void refuse_own_name_as_backup() const;
    void check_backup_first();
    void check_backup();
    void judge_backup(const struct stat& backup);
    bool take_backup_name();
    void create_replacement();
    void give_owner_and_group();
    void foresee_creation(const DirectoryLook& look);
    void refuse_unless_owner_kept() const;
    void give_replacement_a_name();
    // Names the new file and closes it, once.
    void finish_replacement();
    // Whether it gave the new file a list (see copy_access_list()).
    bool carry_over_access();
    void carry_over_times();
    void refuse_if_changed() const;
    void keep_original_as_backup();
    int link_original(const std::string& to, bool& by_name) const;
    bool backup_by_link();
    void backup_by_rename();
    void finish_moved_aside();
    void move_aside_in_sticky_directory();
    // Renames `from` over `to`, in a sticky directory only over an entry that may be replaced.
    void move_over(const std::string& from, const std::string& to, Site site);
    // Whether the entry may be replaced or removed (sticky_rule.h).
    bool removable(const struct stat& entry) const;
    [[noreturn]] void refuse_entry(const std::string& name, const struct stat& entry) const;
    // Removes the entry `name` when it is the original (`original`) or when it is not.
    void remove_if(const std::string& name, bool original) noexcept;
    mode_t replacement_mode() const;

    FileHandle directory_;
    FileHandle original_;
    FileHandle replacement_;
    struct stat original_status_ {};
    StickyRule sticky_{0, 0, 0};
    std::string name_;
    std::string backup_name_;
    std::string replacement_name_;      // empty while the new file has no name
    bool replacement_partial_ = false;  // named as partial until commit()
    FreshNames names_;
    ReplacementRules rules_;
    mode_t made_mode_ = 0;  // the new file's mode, as its fstat found it after its making
    bool owner_kept_ = false;
    bool group_kept_ = false;
    bool backup_is_another_name_ = false;
    bool backup_looked_at_ = false;
    bool original_at_start_ = true;  // before the backup link (check_backup())
    bool committed_ = false;
};

}  // namespace mcidwex
