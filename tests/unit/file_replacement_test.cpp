// The file replacement as a whole against its contract: after commit() the name holds the new
// content and the backup name the original (the very file), with the original's owner, group,
// mode, access list and, when asked, times; every refusal and every failure leaves each entry
// of the directory as it was (content, identity, owner and mode), and so does a replacement
// never committed. The cases that need another user run a helper program as that user.
#include "base/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/explained_failure.h"
#include "base/user_name.h"
#include "tests/support/access_list.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex {
namespace {

using testing::kNobody;
using testing::TempDir;

// A second user who is neither root nor kNobody, so a test can tell the owner of a file from a
// stranger to it.
constexpr int kVictim = 65533;
constexpr Site kSite{0x0999, 0x0010};
const std::string kOriginal = "the original @g\n";
const std::string kNew = "the new %AB\n";

// Uses lstat, so a symbolic link is described itself and not the file it leads to. On failure the
// expectation is recorded and a zeroed status is returned, so the caller goes on.
struct stat status_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Every entry of a directory: its content (or kind), identity, owner, group and mode.
std::map<std::string, std::string> entries(const std::string& directory) {
    std::map<std::string, std::string> all;
    DIR* const listing = ::opendir(directory.c_str());
    // A directory that cannot be opened gives the same empty map as an empty one.
    if (listing == nullptr) return all;
    while (const dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = directory + "/" + name;
        const struct stat st = status_of(path);
        // Only regular files are read: opening a FIFO without a writer would block the test, and
        // reading through a link would report another entry's content.
        std::string what = S_ISREG(st.st_mode)   ? testing::read_file(path)
                           : S_ISDIR(st.st_mode) ? "<dir>"
                           : S_ISLNK(st.st_mode) ? "<link>"
                                                 : "<special>";
        // The inode number makes a file swapped for an equal copy count as a change. The mode is
        // written in decimal, so 0644 appears as 420.
        what += " inode " + std::to_string(st.st_ino) + " owner " + std::to_string(st.st_uid) +
                ":" + std::to_string(st.st_gid) + " mode " + std::to_string(st.st_mode & 07777);
        all[name] = what;
    }
    ::closedir(listing);
    return all;
}

// The names come out sorted, since they are the keys of a map, so tests can compare them with a
// fixed list whatever order the directory is read in.
std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& [name, what] : entries(directory)) names.push_back(name);
    return names;
}

void write_new(FileReplacement& replacement, std::string_view content = kNew) {
    // One write may take only part of the content, so the loop goes on from the bytes already
    // taken; it relies on write_some() to make progress or throw.
    for (std::size_t done = 0; done < content.size();) {
        done += replacement.replacement().write_some(content.substr(done), kSite);
    }
}

std::string read_all(FileHandle& file) {
    std::string all;
    char buffer[4096];
    // A read of zero bytes is the end of the file; shorter reads before it only mean another
    // round.
    for (std::size_t n; (n = file.read_some(buffer, sizeof buffer, kSite)) > 0;) {
        all.append(buffer, n);
    }
    return all;
}

// The failure's number and its text as the Linux command line tells it.
std::string failure_of(const std::function<void()>& step) {
    // Only FatalError becomes text. Another kind of exception passes through and fails the test
    // that called, so it cannot be taken for an expected refusal.
    try {
        step();
    } catch (const FatalError& error) {
        return std::to_string(error.number()) + " " + failure_text(error);
    }
    return "no failure";
}

TEST(FileReplacement, CommitPutsTheNewContentUnderTheNameAndTheOriginalFileUnderTheBackup) {
    struct Case {
        bool older_backup;  // one there already, replaced
        bool opened;        // the constructor given the file opened already
        mode_t mode;
    };
    // Each way of construction is tried with and without an older backup, and both with a set-ID
    // mode, 04755 and 02750, whose bits are easily lost on the way.
    for (const Case& c :
         {Case{false, false, 0640}, Case{true, false, 0644}, Case{false, true, 0600},
          Case{true, true, 0664}, Case{false, false, 04755}, Case{false, true, 02750}}) {
        SCOPED_TRACE(std::to_string(c.older_backup) + std::to_string(c.opened) + " mode " +
                     std::to_string(c.mode));
        TempDir dir;
        dir.write("menu.ans", kOriginal);
        if (c.older_backup) dir.write("menu.bak", "an older backup\n");
        // As root the owner and group are another user's, as a sysop's run meets them.
        if (::geteuid() == 0) {
            // The chown has to come before the chmod below, because Linux clears set-ID bits of an
            // executable file when its owner changes; the other way round, 04755 would be 0755
            // before the test began.
            ASSERT_EQ(::chown((dir / "menu.ans").c_str(), kVictim, kNobody), 0);
        }
        ASSERT_EQ(::chmod((dir / "menu.ans").c_str(), c.mode), 0);
        // Taken after the owner and mode are set, so it holds what the new file must end with. The
        // constructor for an opened file is given this same status.
        const struct stat original = status_of(dir / "menu.ans");
        // Replacing is allowed only where an older backup exists, so the other cases also show
        // that a free backup name needs no such permission.
        const ReplacementRules rules{.replace_backup = c.older_backup};
        // Held in an optional so that either constructor can fill it and reset() can end its life
        // before the directory is looked at.
        std::optional<FileReplacement> replacement;
        if (c.opened) {
            const int fd = ::open((dir / "menu.ans").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // Read to its end already: the replacement reads it from its start all the same.
            ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(kOriginal.size()));
            replacement.emplace(open_directory_entry(dir / "menu.ans"), FileHandle(fd), original,
                                "menu.bak", rules);
        } else {
            replacement.emplace(open_directory_entry(dir / "menu.ans"), "menu.bak", rules);
        }
        EXPECT_EQ(read_all(replacement->original()), kOriginal);
        struct stat fresh;
        // Before the first write the new file must exist and be empty: the original's content is
        // not copied into it.
        ASSERT_EQ(::fstat(replacement->replacement().fd(), &fresh), 0);
        EXPECT_EQ(fresh.st_size, 0);
        EXPECT_TRUE(replacement->owner_and_group_kept());
        write_new(*replacement);
        replacement->commit();
        // Destroyed before the checks, so that whatever the destructor does to the directory is
        // part of what they see.
        replacement.reset();

        EXPECT_EQ(dir.read("menu.ans"), kNew);
        EXPECT_EQ(dir.read("menu.bak"), kOriginal);
        // An equal inode number shows that the original was moved or linked to the backup name; a
        // copy would have the right content but another inode.
        EXPECT_EQ(status_of(dir / "menu.bak").st_ino, original.st_ino) << "not the very file";
        const struct stat made = status_of(dir / "menu.ans");
        EXPECT_EQ(made.st_uid, original.st_uid);
        EXPECT_EQ(made.st_gid, original.st_gid);
        EXPECT_EQ(made.st_mode & 07777, c.mode);
        // The exact list also catches a temporary name left in the directory.
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"menu.ans", "menu.bak"}));
    }
}

TEST(FileReplacement, TheTimesAreTheOriginalsWhenAsked) {
    for (const bool keep_date : {false, true}) {
        TempDir dir;
        dir.write("menu.ans", kOriginal);
        // The first entry is the access time, the second the modification time, as utimensat()
        // takes them. The odd nanoseconds, 123456789 and 5, show a loss of precision below a
        // second, and both dates are long past, so a new file does not get them by chance.
        const timespec old_times[2] = {{1'000'000'000, 123'456'789}, {1'100'000'000, 5}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "menu.ans").c_str(), old_times, 0), 0);
        FileReplacement replacement(open_directory_entry(dir / "menu.ans"), "menu.bak",
                                    {.keep_date = keep_date});
        write_new(replacement);
        replacement.commit();
        const struct stat made = status_of(dir / "menu.ans");
        // The comparison itself is compared with keep_date: with true both parts of the time must
        // match, with false at least one must differ, so a date kept without being asked for fails
        // as well.
        EXPECT_EQ(made.st_mtim.tv_sec == old_times[1].tv_sec &&
                      made.st_mtim.tv_nsec == old_times[1].tv_nsec,
                  keep_date);
        EXPECT_EQ(made.st_atim.tv_sec == old_times[0].tv_sec &&
                      made.st_atim.tv_nsec == old_times[0].tv_nsec,
                  keep_date);
    }
}

// Gives the raw bytes of the list, which are enough to compare for equality. Each failure of the
// call gives no value, be it no list, no support for lists, or a list longer than the buffer.
std::optional<std::string> access_list_of(const std::string& path) {
    char list[1024];
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", list, sizeof list);
    if (n < 0) return std::nullopt;
    return std::string(list, static_cast<std::size_t>(n));
}

// The original's list goes with it; a default list of the directory, which the new file takes
// on creation, does not stay where the original had none.
TEST(FileReplacement, TheAccessListIsTheOriginalsAndNoOther) {
    const std::string list = testing::access_list_for(kNobody);
    for (const bool original_has_one : {true, false}) {
        TempDir dir;
        dir.write("menu.ans", kOriginal);
        // Set before the list is attached: on a file with an access list a chmod changes the
        // list's mask, and the list would no longer equal the bytes compared below.
        ASSERT_EQ(::chmod((dir / "menu.ans").c_str(), 0640), 0);
        // The same list goes either on the file, where it must be carried over, or on the
        // directory as its default, where the new file inherits it and must lose it again.
        const std::string where = original_has_one ? dir / "menu.ans" : dir.path();
        const char* const kind =
            original_has_one ? "system.posix_acl_access" : "system.posix_acl_default";
        if (::setxattr(where.c_str(), kind, list.data(), list.size(), 0) != 0) {
            GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
        }
        FileReplacement replacement(open_directory_entry(dir / "menu.ans"), "menu.bak", {});
        write_new(replacement);
        replacement.commit();
        EXPECT_EQ(access_list_of(dir / "menu.ans"),
                  original_has_one ? std::optional(list) : std::nullopt);
        // With an access list, the group bits of the mode show the list's mask, so this also
        // checks that copying or removing the list left the group's permissions alone.
        EXPECT_EQ(status_of(dir / "menu.ans").st_mode & 07777, 0640u);
    }
}

// The new file is made with the original's permission bits and its owner and group are only
// changed where they differ: whatever the umask, a set-group-ID directory or a default access
// list of the directory gave it, it ends with exactly the original's owner, group and mode.
TEST(FileReplacement, TheOwnerGroupAndModeAreTheOriginalsWhateverTheNewFileWasMadeWith) {
    struct Case {
        std::string what;
        mode_t umask;
        mode_t file_mode;
        bool set_group_id_directory;  // of another group (root only)
        bool default_list;            // the directory's, narrower than the file's mode
    };
    // The cases start the new file off with too few bits or with a foreign group or list. With
    // umask 077 a file asked for as 0644 is made as 0600 and has to get its read bits back. Under
    // a default list Linux leaves the umask aside and the list narrows the mode instead.
    const std::vector<Case> cases = {
        {"nothing to change", 022, 0644, false, false},
        {"a umask that takes bits away", 077, 0644, false, false},
        {"a umask that takes none", 0, 0666, false, false},
        {"a set-id bit, given after the content", 022, 04755, false, false},
        {"a set-group-ID directory of another group", 022, 0640, true, false},
        {"a default access list", 022, 0664, false, true},
        {"a default access list and a set-group-ID bit", 0, 02775, false, true},
    };
    const std::string list = testing::access_list_for(kNobody);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Passes over this case alone, where a skip would end the whole test: an ordinary user
        // cannot give the directory to a group they are not in.
        if (c.set_group_id_directory && ::geteuid() != 0) continue;
        TempDir dir;
        dir.write("menu.ans", kOriginal);
        ASSERT_EQ(::chmod((dir / "menu.ans").c_str(), c.file_mode), 0);
        if (c.set_group_id_directory) {
            // An owner of -1 leaves the owner as it is, so only the group changes. The file was
            // written before this and keeps its own group; only files made from now on inherit the
            // directory's.
            ASSERT_EQ(::chown(dir.path().c_str(), static_cast<uid_t>(-1), kNobody), 0);
            ASSERT_EQ(::chmod(dir.path().c_str(), 02755), 0);
            // Guards the case itself: if both groups were the same, the inherited group would
            // already be right and nothing would be proved.
            ASSERT_NE(status_of(dir / "menu.ans").st_gid, static_cast<gid_t>(kNobody));
        }
        if (c.default_list && ::setxattr(dir.path().c_str(), "system.posix_acl_default",
                                         list.data(), list.size(), 0) != 0) {
            GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
        }
        const struct stat original = status_of(dir / "menu.ans");
        // The umask belongs to the whole process, so it is changed only around the construction,
        // in which the new file is made, and put back before anything else creates files.
        const mode_t umask_before = ::umask(c.umask);
        std::optional<FileReplacement> replacement;
        replacement.emplace(open_directory_entry(dir / "menu.ans"), "menu.bak", ReplacementRules{});
        ::umask(umask_before);
        write_new(*replacement);
        replacement->commit();
        replacement.reset();
        const struct stat made = status_of(dir / "menu.ans");
        EXPECT_EQ(dir.read("menu.ans"), kNew);
        EXPECT_EQ(made.st_uid, original.st_uid);
        EXPECT_EQ(made.st_gid, original.st_gid);
        EXPECT_EQ(made.st_mode & 07777, c.file_mode);
        // None of the originals here has a list, so one inherited from the directory must be gone.
        EXPECT_EQ(access_list_of(dir / "menu.ans"), std::nullopt);
    }
}

// Holds the flag of a directory (append-only, immutable) while it lives.
class DirectoryFlag {
  public:
    DirectoryFlag(const std::string& directory, int flag)
        : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        int flags = 0;
        // Reads the flags, adds the one asked for and writes them back, the comma joining the last
        // two steps in one condition. If the directory could not be opened, the first ioctl fails
        // on the bad descriptor, so set_ covers that too.
        set_ = ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
               (flags |= flag, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
        // Read at once, before another call can change errno; the tests show it as the reason for
        // a skip.
        if (!set_) why_not_ = std::strerror(errno);
        // Kept without the flag, so that the destructor writes back the other flags unchanged and
        // clears this one.
        flags_ = flags & ~flag;
    }
    ~DirectoryFlag() {
        // The flag must go before the directory can be emptied and removed, so an object of this
        // class has to die before the TempDir it marks. Nothing is written back when the flag was
        // never set.
        if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        ::close(fd_);
    }
    bool set() const { return set_; }
    const std::string& why_not() const { return why_not_; }

  private:
    int fd_;
    int flags_ = 0;
    bool set_ = false;
    std::string why_not_;
};

// Refused when the replacement is made, before anything changes.
TEST(FileReplacement, EachRefusalLeavesTheDirectoryAsItWas) {
    // Each case prepares a directory, then runs a whole replacement on it, commit included, so it
    // does not matter to the check at which step the refusal comes.
    struct Case {
        std::string what;
        std::function<void(const TempDir&)> prepare;
        std::string name;
        std::string backup;
        bool replace_backup;
        std::string failure;  // its number and the start of its text
    };
    // Makes a step that writes the original under a name. The name is captured by value because
    // the step is run long after this call has returned.
    const auto file = [](const std::string& name) {
        return [name](const TempDir& dir) { dir.write(name, kOriginal); };
    };
    // Runs two steps in order; the links below need the file they point to first.
    const auto and_then = [](auto first, auto second) {
        return [first, second](const TempDir& dir) {
            first(dir);
            second(dir);
        };
    };
    const auto older_backup = [](const TempDir& dir) { dir.write("menu.bak", "older\n"); };
    // The cases with replacing allowed and still refused show the limit of that permission: it
    // covers an older backup, but not the file itself under any of its names, nor a directory. A
    // failure such as "75 " fixes only the number and leaves the text open.
    const std::vector<Case> cases = {
        {"missing", [](const TempDir&) {}, "menu.ans", "menu.bak", false, "53 File not found"},
        {"a link",
         [](const TempDir& dir) {
             // The link has a real target, so the refusal is for being a link and cannot come from
             // a missing file.
             dir.write("real.ans", kOriginal);
             ASSERT_EQ(::symlink("real.ans", (dir / "menu.ans").c_str()), 0);
         },
         "menu.ans", "menu.bak", false, "75 "},
        {"a FIFO",
         [](const TempDir& dir) { ASSERT_EQ(::mkfifo((dir / "menu.ans").c_str(), 0644), 0); },
         "menu.ans", "menu.bak", false, "75 "},
        {"a directory",
         [](const TempDir& dir) { ASSERT_EQ(::mkdir((dir / "menu.ans").c_str(), 0755), 0); },
         "menu.ans", "menu.bak", false, "75 "},
        {"the backup is the name", file("menu.ans"), "menu.ans", "menu.ans", true, "58 "},
        {"an older backup, refused", and_then(file("menu.ans"), older_backup), "menu.ans",
         "menu.bak", false, "58 "},
        {"the backup a hard link of the file",
         and_then(file("menu.ans"),
                  [](const TempDir& dir) {
                      // Both names now lead to one inode, so the backup name holds the original
                      // itself and not an older copy that could be given up.
                      ASSERT_EQ(::link((dir / "menu.ans").c_str(), (dir / "menu.bak").c_str()), 0);
                  }),
         "menu.ans", "menu.bak", true, "58 "},
        {"the backup a link to the file",
         and_then(file("menu.ans"),
                  [](const TempDir& dir) {
                      // Here the two names have different inodes, and only following the link
                      // shows that the backup is the original.
                      ASSERT_EQ(::symlink("menu.ans", (dir / "menu.bak").c_str()), 0);
                  }),
         "menu.ans", "menu.bak", true, "58 "},
        {"the backup a directory",
         and_then(
             file("menu.ans"),
             [](const TempDir& dir) { ASSERT_EQ(::mkdir((dir / "menu.bak").c_str(), 0755), 0); }),
         "menu.ans", "menu.bak", true, "75 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.prepare(dir);
        const auto before = entries(dir.path());
        // An older backup with Refuse is met by the backup link, in commit().
        const std::string failure = failure_of([&] {
            // The replacement lives inside the lambda, so it is destroyed, normally or by the
            // exception, before the directory is listed again.
            FileReplacement replacement(open_directory_entry(dir / c.name), c.backup,
                                        {.replace_backup = c.replace_backup});
            write_new(replacement);
            replacement.commit();
        });
        EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
        EXPECT_EQ(entries(dir.path()), before);
    }
}

TEST(FileReplacement, AFileAnotherRunHoldsIsRefused) {
    TempDir dir;
    dir.write("menu.ans", kOriginal);
    // A flock() lock belongs to the open file description, not to the process. The replacement's
    // own open of the file therefore meets this lock as it would another program's, and no second
    // process is needed.
    const FileHandle held(::open((dir / "menu.ans").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.fd(), LOCK_EX), 0);
    const auto before = entries(dir.path());
    EXPECT_EQ(failure_of([&] {
                  FileReplacement replacement(open_directory_entry(dir / "menu.ans"), "menu.bak",
                                              {});
              }),
              "70 another process holds a lock on it (another run of mcidwex, or a program that "
              "locked it)");
    EXPECT_EQ(entries(dir.path()), before);
}

TEST(FileReplacement, AnAppendOnlyOrImmutableDirectoryIsRefused) {
    // On Linux an append-only directory still lets entries be made but not renamed or removed,
    // while an immutable one allows neither. The first is the harder case, since a replacement
    // could begin there and then be unable to finish.
    for (const int flag : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
        TempDir dir;
        dir.write("menu.ans", kOriginal);
        const auto before = entries(dir.path());
        std::string failure;
        {
            // The inner block ends the flag's life before the directory is compared and removed. A
            // skip from inside it clears the flag as well.
            const DirectoryFlag flagged(dir.path(), flag);
            if (!flagged.set()) GTEST_SKIP() << "no such flags here: " << flagged.why_not();
            // Only the constructor runs here, so the refusal must come before any content is
            // written.
            failure = failure_of([&] {
                FileReplacement replacement(open_directory_entry(dir / "menu.ans"), "menu.bak", {});
            });
        }
        EXPECT_EQ(failure, "75 its directory is append-only or immutable, left as it was");
        EXPECT_EQ(entries(dir.path()), before);
    }
}

// What happens between the replacement's making and its commit (the conversion's time) makes
// the commit fail, every entry as it was then; so does a replacement never committed.
TEST(FileReplacement, EachFailureAtTheCommitLeavesTheDirectoryAsItWas) {
    // The step called meanwhile runs after construction and writing but before commit(), so these
    // cases pass the constructor's checks and must be caught by later ones.
    struct Case {
        std::string what;
        bool replace_backup;
        bool sticky;
        std::function<void(const TempDir&)> meanwhile;
        std::string failure;  // empty: not committed at all
    };
    const std::vector<Case> cases = {
        {"the file written to", false, false,
         [](const TempDir& dir) {
             // Four bytes are added through a descriptor of its own, as another program would do;
             // the inode stays the same, so comparing identity alone would miss it.
             const int fd = ::open((dir / "menu.ans").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             ASSERT_EQ(::write(fd, "more", 4), 4);
             ::close(fd);
         },
         "75 the file changed during the conversion, left as it was"},
        {"a backup made", false, false,
         [](const TempDir& dir) { dir.write("menu.bak", "made meanwhile\n"); }, "58 "},
        {"the file swapped for another", false, false,
         [](const TempDir& dir) {
             // The original lives on under another name while a different file stands under the
             // old one; committing would put that stranger aside as the backup.
             ASSERT_EQ(::rename((dir / "menu.ans").c_str(), (dir / "moved.ans").c_str()), 0);
             dir.write("menu.ans", "another file\n");
         },
         // Moving the original changes its status time.
         "75 the file changed during the conversion, left as it was"},
        {"another user's backup made in a sticky directory", true, true,
         [](const TempDir& dir) {
             // The backup name was free when the replacement was made. Allowing an older backup to
             // be replaced does not extend to one owned by neither the file's owner nor the
             // directory's.
             dir.write("menu.bak", "the victim's own\n");
             ASSERT_EQ(::chown((dir / "menu.bak").c_str(), kVictim, kVictim), 0);
         },
         "75 not replacing menu.bak of "},
        {"never committed", false, false, [](const TempDir&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry must be another user's: root's runs (CI's) take this case.
        if (c.sticky && ::geteuid() != 0) continue;
        TempDir dir;
        dir.write("menu.ans", kOriginal);
        if (c.sticky) {
            // The directory stays root's and the file becomes kNobody's, so kVictim's backup
            // belongs to neither. Root is not held back by the sticky bit, so the refusal has to
            // come from the replacement's own check and not from the kernel.
            ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
            ASSERT_EQ(::chown((dir / "menu.ans").c_str(), kNobody, kNobody), 0);
        }
        std::map<std::string, std::string> after;
        const std::string failure = failure_of([&] {
            FileReplacement replacement(open_directory_entry(dir / "menu.ans"), "menu.bak",
                                        {.replace_backup = c.replace_backup});
            write_new(replacement);
            c.meanwhile(dir);
            // Listed while the replacement is still open. It must equal the listing after its end,
            // so a temporary name that shows here and is cleaned up later would fail the test:
            // before the commit, the new file must not appear in the directory.
            after = entries(dir.path());
            // The case with no failure text leaves the lambda without a commit, so the destructor
            // alone has to drop the new content.
            if (!c.failure.empty()) replacement.commit();
        });
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "no failure");
        } else {
            EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
        }
        EXPECT_EQ(entries(dir.path()), after);
    }
}

// In a sticky directory an entry is removed only when it is the file's owner's or the
// directory's, and after the commit never when it is the original, under whatever name.
TEST(FileReplacement, InAStickyDirectoryOnlyTheOwnersOtherEntriesGo) {
    if (::geteuid() != 0) GTEST_SKIP() << "the files must belong to other users";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    // Each file holds its own name as content, which later tells which file ended up under which
    // name.
    const auto owned = [&](const std::string& name, int uid) {
        dir.write(name, name + "\n");
        ASSERT_EQ(::chown((dir / name).c_str(), uid, uid), 0);
    };
    owned("menu.ans", kNobody);
    owned("menu.ans.bak", kNobody);
    owned("victims.ans", kVictim);
    // A second name for the original, made before the replacement; it has the same owner, so only
    // its identity can protect it from removal.
    ASSERT_EQ(::link((dir / "menu.ans").c_str(), (dir / "menu.old").c_str()), 0);
    FileReplacement replacement(open_directory_entry(dir / "menu.ans"), "menu.bak", {});
    // Of the three checks, the entry of the same owner passes, a missing one passes since there is
    // nothing to remove, and the stranger's is refused.
    EXPECT_EQ(failure_of([&] { replacement.check_removable("menu.ans.bak"); }), "no failure");
    EXPECT_EQ(failure_of([&] { replacement.check_removable("missing"); }), "no failure");
    EXPECT_EQ(failure_of([&] { replacement.check_removable("victims.ans"); }),
              "75 not replacing victims.ans of " + user_name(kVictim) +
                  " in a sticky directory, left as it was");
    write_new(replacement);
    replacement.commit();
    // Of these four only menu.ans.bak may go. victims.ans belongs to a stranger and stays without
    // an exception, while menu.old and menu.bak are both the original by now.
    for (const std::string name : {"menu.ans.bak", "victims.ans", "menu.old", "menu.bak"}) {
        replacement.remove_unless_original(name);
    }
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"menu.ans", "menu.bak", "menu.old", "victims.ans"}));
    // The content written under the name menu.ans, now found under the backup name.
    EXPECT_EQ(dir.read("menu.bak"), "menu.ans\n");
    EXPECT_EQ(dir.read("menu.ans"), kNew);
}

// The helper as user kNobody: what it printed.
std::string replace_as_nobody(const std::string& directory, const std::string& name,
                              const std::string& backup, const std::string& rules) {
    // Copied to where the other user can run it, since the build directory may be closed to them;
    // an empty path means there is no copy to run.
    const std::string helper = testing::copy_for_other_users(MCIDWEX_REPLACE_ONE);
    int out[2];
    // Close-on-exec shuts both pipe ends when the helper starts. Its standard output stays open,
    // because a descriptor made by dup2() does not carry the flag.
    if (helper.empty() || ::pipe2(out, O_CLOEXEC) != 0) return "no helper";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        // The user ID has to be given up last: once it is no longer root's, the process may not
        // change its groups. The supplementary groups are emptied so that none of root's gives
        // access the user would not have.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(125);
        }
        ::execl(helper.c_str(), helper.c_str(), directory.c_str(), name.c_str(), backup.c_str(),
                rules.c_str(), kNew.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char buffer[512];
    // Ends when the last writing end is closed, which is why the parent closes its own first.
    // Reading comes before waiting, so a helper with much to say cannot block on a full pipe.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // Takes off the one line end, so that a caller can compare the text itself.
    if (!said.empty() && said.back() == '\n') said.pop_back();
    return said;
}

// A replacement made by a user who is not root, in that user's process from its start.
TEST(FileReplacement, AsAnotherUserOnlyWhatThatUserMayDoIsDoneAndAFailureLeavesAll) {
    if (::geteuid() != 0 || !testing::nobody_may_search(testing::test_directory_root())) {
        GTEST_SKIP() << "needs root, and a temporary directory user 65534 can reach";
    }
    // Owners are also used as group IDs, and an older backup without an owner means none is made.
    // The rules go to the helper unchanged: "o" is used where another owner is to be accepted, "r"
    // where an older backup may be replaced.
    struct Case {
        std::string what;
        mode_t directory_mode;
        int directory_owner;
        int file_owner;
        mode_t file_mode;
        std::optional<int> older_backup_owner;
        std::string rules;
        std::string said;  // or its start
        // The permission bits in decimal, as std::to_string() gives them: 04755 is 2048 + 493 =
        // 2541, 0777 is 511 and 0644 is 420. Empty where nothing is committed.
        std::string mode_after;
    };
    // Only root may give a file away, so a new file made by kNobody cannot get kVictim as its
    // owner. That is refused by default; with "o" the commit goes through, and 06777 comes out as
    // 0777. In a sticky directory of root's, "o" does not help, since kNobody owns neither the
    // file nor the directory.
    const std::vector<Case> cases = {
        {"own file in own directory", 0755, kNobody, kNobody, 04755, std::nullopt, "-", "committed",
         "2541"},
        {"a directory not writable", 0555, kNobody, kNobody, 0644, std::nullopt, "-",
         "75 Permission denied", ""},
        {"another user's file", 0777, kNobody, kVictim, 0666, std::nullopt, "-",
         "75 its owner cannot be kept by this user, left as it was", ""},
        {"another user's file, allowed", 0777, kNobody, kVictim, 06777, std::nullopt, "o",
         "committed, other owner", "511"},
        {"own file in a sticky directory", 01777, 0, kNobody, 0644, std::nullopt, "-", "committed",
         "420"},
        {"another user's backup in a sticky directory", 01777, 0, kNobody, 0644, kVictim, "r",
         "75 not replacing menu.bak of ", ""},
        {"another user's file in a sticky directory", 01777, 0, kVictim, 0666, std::nullopt, "o",
         "75 ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir top;
        // A directory inside the temporary one, so that its owner and mode can be set for each
        // case without touching the outer directory.
        const std::string dir = top / "board";
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        const auto make = [&](const std::string& name, const std::string& content, int owner,
                              mode_t mode) {
            top.write("board/" + name, content);
            // Owner before mode again, or the set-ID bits of 04755 and 06777 would be lost here
            // instead of being tested.
            ASSERT_EQ(::chown((dir + "/" + name).c_str(), owner, owner), 0);
            ASSERT_EQ(::chmod((dir + "/" + name).c_str(), mode), 0);
        };
        make("menu.ans", kOriginal, c.file_owner, c.file_mode);
        if (c.older_backup_owner) make("menu.bak", "older\n", *c.older_backup_owner, 0644);
        // The directory gets its owner and mode only after it is filled, and the listing follows,
        // so that it shows the state the helper really meets.
        ASSERT_EQ(::chown(dir.c_str(), c.directory_owner, c.directory_owner), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.directory_mode), 0);
        const auto before = entries(dir);
        const std::string said = replace_as_nobody(dir, "menu.ans", "menu.bak", c.rules);
        EXPECT_TRUE(said.starts_with(c.said)) << said;
        // A refused case ends with the comparison of the listings; the checks below hold only
        // after a commit.
        if (!said.starts_with("committed")) {
            EXPECT_EQ(entries(dir), before);
            continue;
        }
        EXPECT_EQ(testing::read_file(dir + "/menu.ans"), kNew);
        EXPECT_EQ(testing::read_file(dir + "/menu.bak"), kOriginal);
        const struct stat made = status_of(dir + "/menu.ans");
        // A set-id bit stays only with the owner and group it was given for.
        EXPECT_EQ(std::to_string(made.st_mode & 07777), c.mode_after);
        // Holds for kVictim's file too: the new one belongs to the user who made it, which is what
        // "other owner" in the helper's output tells.
        EXPECT_EQ(made.st_uid, static_cast<uid_t>(kNobody));
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"menu.ans", "menu.bak"}));
    }
}

}  // namespace
}  // namespace mcidwex
