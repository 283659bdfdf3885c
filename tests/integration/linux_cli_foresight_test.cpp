// --check foresees what the real run then meets: on the same files, each check that -i (or
// --restore) makes before it changes anything gives --check the line and the status that the
// real run then gives, a failure told as "would fail: " and the real run's reason; and the dry
// run changes nothing, takes no lock included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/user_shown.h"

namespace mcidwex::testing {
namespace {

// Two tables of cases share one comparison: a case builds d/ in a fresh temporary directory, the
// dry run and then the real run go over it, and the lines, status and summary expected of the dry
// run are worked out from what the real run gave. The dry run must come first, since the real run
// may change the files it has to judge. Two tests stand apart from the tables, one for a walk over
// several directories and one for locked files. kVictim owns files that belong neither to root nor
// to the user a case runs as.
constexpr int kVictim = 65533;
const std::string kScreen = screen_with_codes(4);

// What the real run does with the file.
enum class Then { Fails, Changes, Skips, LeavesAlone, Unchanged };

// Who may run a case.
enum class Needs { Anyone, Root, AnotherUser };

// The tables fill a row by position, so a field added or moved here shifts the values in them. A
// row that stops after told leaves foreseen unset, and the dry run's line is then derived from the
// real run's.
struct ForesightCase {
    std::string what;
    // Makes d/ and its files in the test's directory; false when this system cannot (a skip).
    std::function<bool(const TempDir&)> make;
    std::vector<std::string> args;  // after the mode's options, run in the test's directory
    std::string file;               // the name whose lines are compared
    Needs needs = Needs::Anyone;
    Then then;
    int status;        // the real run's
    std::string told;  // the real run's text for the file, "" for none
    // --check's where it does not fail (a warning's other tense), when it differs from `told`.
    std::optional<std::string> foreseen;
};

// d/, the test's own.
void make_directory(const TempDir& dir, mode_t mode) {
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
    // The umask applies to mkdir but not to chmod. Under a umask of 022, asking mkdir for 01777
    // would give 01755, and the cases run as another user would fail on the missing write
    // permission instead of on what they are about.
    ASSERT_EQ(::chmod((dir / "d").c_str(), mode), 0);
}

void owned(const TempDir& dir, const std::string& name, const std::string& bytes, uid_t owner,
           gid_t group, mode_t mode = 0644) {
    dir.write(name, bytes);
    // The owner is set before the mode because chown may clear set-user-ID and set-group-ID bits.
    // Giving a file to another user takes root, so the rows that do it carry Needs::Root or
    // Needs::AnotherUser.
    ASSERT_EQ(::chown((dir / name).c_str(), owner, group), 0);
    ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
}

// Sets FS_APPEND_FL on d/ (0 clears it); false where the file system or the user cannot.
bool set_append_only(const TempDir& dir, int flags) {
    const int fd = ::open((dir / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int now = 0;
    // The steps stop at the first that fails: a directory that did not open is not asked for its
    // flags, and flags that could not be read are not written back. The other flags read into now
    // go back as they were, so passing 0 clears the append-only bit alone.
    const bool done =
        fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0 &&
        (now = (now & ~FS_APPEND_FL) | flags, ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0);
    if (fd >= 0) ::close(fd);
    return done;
}

// The lines of standard error about the file, without "mcidwex: FILE: ".
std::vector<std::string> lines_about(const std::string& err, const std::string& file) {
    // The colon and space after the name keep similar names apart: asked for d/menu.ans, a line
    // that starts with d/menu.ans.bak does not match. The summary has no such lead, so it drops
    // out as well.
    const std::string lead = "mcidwex: " + file + ": ";
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(lead)) lines.push_back(line.substr(lead.size()));
    }
    return lines;
}

// For the text "a\nb\n" end is 2 and start is 1, so the result is substr(2, 1), "b". Text without
// an earlier line end has start at npos: npos + 1 wraps to 0 and the length becomes end + 1. Empty
// text, or text of line ends alone, gives "".
std::string last_line(const std::string& text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

// Changes the first match and returns the text as it is when there is none, so a failure's line
// passes through. Callers include the bracket in the pattern: "converted (" is a count to be
// reworded, while "converted with your owner" is left as it stands.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    if (const std::size_t at = text.find(from); at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::optional<std::string> why_not(Needs needs) {
    // Needs::Root covers files given to other users with the program still run by the test's own
    // user. Needs::AnotherUser goes further and runs the program as kNobody, so it asks whether
    // privileges can be dropped.
    if (needs == Needs::Root && ::geteuid() != 0) return "giving files to other users needs root";
    if (needs == Needs::AnotherUser && !can_drop_privileges()) {
        return why_privileges_cannot_be_dropped();
    }
    return std::nullopt;
}

// Runs the dry run, then the real run, on the same files: the dry run changes nothing, and
// says of the file what the real run then does, with its status; its summary counts alike.
void expect_foreseen(const ForesightCase& c, const std::vector<std::string>& dry_mode,
                     const std::vector<std::string>& real_mode, const std::string& real_verb,
                     const std::string& dry_verb) {
    if (const auto why = why_not(c.needs)) {
        // Printed here because GTEST_SKIP would mark the test of the whole table as skipped for
        // the sake of one case.
        std::cout << "[ SKIPPED  ] " << c.what << ": " << *why << "\n";
        return;
    }
    TempDir dir;
    if (!c.make(dir)) {
        std::cout << "[ SKIPPED  ] " << c.what << ": this file system or user cannot make it\n";
        return;
    }
    // The uid is set for Needs::AnotherUser alone. A Needs::Root row leaves it unset, as it is
    // about what is refused even to root.
    const RunOptions as = {
        .cwd = dir.path(),
        .uid = c.needs == Needs::AnotherUser ? std::optional(kNobody) : std::nullopt};
    const auto with = [&](const std::vector<std::string>& mode) {
        std::vector<std::string> args = mode;
        args.insert(args.end(), c.args.begin(), c.args.end());
        return args;
    };
    // Inodes, modes and change times are compared along with the contents. A file made and removed
    // again in d/ would therefore still show, in the directory's own time stamps.
    const auto before = without_access_times(full_snapshot(dir));
    const CapturedRun dry = run_captured(with(dry_mode), as);
    EXPECT_EQ(without_access_times(full_snapshot(dir)), before) << c.what << ": the dry run";
    const CapturedRun real = run_captured(with(real_mode), as);

    // The real run does what the case says.
    const std::vector<std::string> none;
    // The whole list is compared, so a second line about the file fails the case just as a missing
    // one does. An empty told stands for no line.
    EXPECT_EQ(lines_about(real.err, c.file),
              c.told.empty() ? none : std::vector<std::string>{c.told})
        << c.what << ": " << real.err;
    EXPECT_EQ(real.status.code, c.status) << c.what << ": " << real.err;
    // A run that fails or leaves the file alone must leave the rest of d/ alone too: the older
    // backup keeps its bytes and time stamps, and no new file stays beside it.
    if (c.then == Then::Fails || c.then == Then::LeavesAlone) {
        EXPECT_EQ(without_access_times(full_snapshot(dir)), before) << c.what << ": a refusal";
    }

    // The dry run foresaw it.
    std::vector<std::string> foreseen = lines_about(real.err, c.file);
    // Starts from the lines the real run printed, so a silent real run demands a silent dry run.
    // The order counts: a foreseen text takes the place of the whole line, and the verb is changed
    // last. With --restore, "restored (N codes)" becomes "to restore (N codes)"; a failure gets
    // its prefix and keeps its words.
    for (std::string& line : foreseen) {
        if (c.then == Then::Fails) line = "would fail: " + line;
        if (c.foreseen) line = *c.foreseen;
        line = replaced(line, real_verb + " (", dry_verb + " (");
    }
    EXPECT_EQ(lines_about(dry.err, c.file), foreseen) << c.what << ": " << dry.err;
    const int real_status = real.status.code;
    // The statuses agree except where -i changes the file: --check then gives 1, as there is
    // something to convert, while -i gives 0. An existing backup gives 58 in both runs, and a pair
    // that can be restored gives 0 in both.
    EXPECT_EQ(dry.status.code,
              c.then == Then::Changes && real_mode.front() == "-i" ? 1 : real_status)
        << c.what << ": " << dry.err;
    // The summaries may differ in the verb alone: "1 converted (" must have been foreseen as "1 to
    // convert (", with equal numbers of files, codes, skips and failures.
    EXPECT_EQ(last_line(dry.err), replaced(last_line(real.err), real_verb + " (", dry_verb + " ("))
        << c.what;
    // Entries of an append-only directory cannot be removed. The flag is cleared after the last
    // snapshot because changing it also changes the directory's change time. Where the flag was
    // not set, the call has nothing to clear and its result does not matter.
    set_append_only(dir, 0);  // so that the directory can go
}

// Shared by two rows, so that a file named on the command line and one found by -r must give the
// same words.
const std::string kTold58 =
    "its backup d/menu.ans.bak already exists (--replace-backup replaces it)";

std::vector<ForesightCase> in_place_cases() {
    // The name has 250 + 4 = 254 characters, within the 255 bytes that Linux file systems commonly
    // allow. With .bak it would have 258, so the file can be made but its backup cannot.
    const std::string long_name = std::string(250, 'n') + ".ans";
    return {
        {"an existing backup",
         [](const TempDir& d) {
             make_directory(d, 0755);
             d.write("d/menu.ans", kScreen);
             d.write("d/menu.ans.bak", "an older backup");
             return true;
         },
         {"d/menu.ans"},
         "d/menu.ans",
         Needs::Anyone,
         Then::Fails,
         58,
         kTold58},
        {"an existing backup, found by the walk",
         [](const TempDir& d) {
             make_directory(d, 0755);
             d.write("d/menu.ans", kScreen);
             d.write("d/menu.ans.bak", "an older backup");
             return true;
         },
         {"-r", "d"},
         "d/menu.ans",
         Needs::Anyone,
         Then::Fails,
         58,
         kTold58},
        {"an existing backup to replace",
         [](const TempDir& d) {
             make_directory(d, 0755);
             d.write("d/menu.ans", kScreen);
             // The same files as in the first row, which ends with 58. The option alone turns the
             // refusal into a conversion, which has no line of its own without -v.
             d.write("d/menu.ans.bak", "an older backup");
             return true;
         },
         {"--replace-backup", "d/menu.ans"},
         "d/menu.ans",
         Needs::Anyone,
         Then::Changes,
         0,
         ""},
        {"a backup that is a symbolic link to the file, with --replace-backup",
         [](const TempDir& d) {
             make_directory(d, 0755);
             d.write("d/menu.ans", kScreen);
             // The target is relative to d/, so the backup's name leads back to menu.ans.
             // --replace-backup does not lift this refusal, unlike the hard link further down,
             // which is removed and the file converted.
             return ::symlink("menu.ans", (d / "d/menu.ans.bak").c_str()) == 0;
         },
         {"--replace-backup", "d/menu.ans"},
         "d/menu.ans",
         Needs::Anyone,
         Then::Fails,
         58,
         "its backup d/menu.ans.bak leads to the file itself (a link to it), left as it was"},
        {"another user's backup in a sticky directory",
         [](const TempDir& d) {
             // In a sticky directory an entry may be removed or renamed by its owner, the
             // directory's owner or root. This row runs as root, whom the system would let
             // through, so the refusal has to come from the program's own look at the backup's
             // owner.
             make_directory(d, 01777);
             owned(d, "d/menu.ans", kScreen, kNobody, kNobody);
             owned(d, "d/menu.ans.bak", "the victim's own", kVictim, kVictim);
             return true;
         },
         {"--replace-backup", "d/menu.ans"},
         "d/menu.ans",
         Needs::Root,
         Then::Fails,
         75,
         "not replacing menu.ans.bak of " + user_shown(65533) +
             " in a sticky directory, left as it was"},
        {"another user's file in a sticky directory",
         [](const TempDir& d) {
             // Mode 0666 lets kNobody read and write the file, and 01777 lets it make new entries
             // in d/. What stops the run is the sticky bit, which forbids replacing an entry that
             // belongs to kVictim.
             make_directory(d, 01777);
             owned(d, "d/menu.ans", kScreen, kVictim, kVictim, 0666);
             return true;
         },
         {"d/menu.ans"},
         "d/menu.ans",
         Needs::AnotherUser,
         Then::Fails,
         75,
         "Path/File access error"},
        {"an owner that cannot be kept",
         [](const TempDir& d) {
             // Without the sticky bit kNobody could replace the file, but the new one would be its
             // own, and an ordinary user cannot give a file to kVictim. The run has to refuse
             // before it replaces anything.
             make_directory(d, 0777);
             owned(d, "d/menu.ans", kScreen, kVictim, kVictim, 0666);
             return true;
         },
         {"d/menu.ans"},
         "d/menu.ans",
         Needs::AnotherUser,
         Then::Fails,
         75,
         "its owner cannot be kept by this user, left as it was"},
        {"a group that cannot be kept",
         [](const TempDir& d) {
             make_directory(d, 0777);
             // The owner matches the user of the run and the group does not. An owner may give a
             // file only to a group he belongs to, so this row reaches the check of the group
             // after the owner has passed.
             owned(d, "d/menu.ans", kScreen, kNobody, kVictim, 0666);
             return true;
         },
         {"d/menu.ans"},
         "d/menu.ans",
         Needs::AnotherUser,
         Then::Fails,
         75,
         "its group cannot be kept by this user, left as it was"},
        {"an owner that cannot be kept, allowed",
         [](const TempDir& d) {
             make_directory(d, 0777);
             // The files of the refusal two rows up, now with --allow-chown. The warning speaks of
             // the past in the real run and of the future in the dry run, more than a change of
             // verb, so the row gives both texts.
             owned(d, "d/menu.ans", kScreen, kVictim, kVictim, 0666);
             return true;
         },
         {"--allow-chown", "d/menu.ans"},
         "d/menu.ans",
         Needs::AnotherUser,
         Then::Changes,
         0,
         "converted with your owner and group: the original's could not be kept",
         "to be converted with your owner and group: the original's cannot be kept"},
        {"a directory the user may not write",
         [](const TempDir& d) {
             make_directory(d, 0755);
             // The file is kNobody's own and can be written, but d/ belongs to the user who runs
             // the test and has mode 0755. Converting needs new entries in the directory, so write
             // access to the file is not enough.
             owned(d, "d/menu.ans", kScreen, kNobody, kNobody);
             return true;
         },
         {"d/menu.ans"},
         "d/menu.ans",
         Needs::AnotherUser,
         Then::Fails,
         75,
         "Permission denied"},
        {"an append-only directory",
         [](const TempDir& d) {
             make_directory(d, 0755);
             d.write("d/menu.ans", kScreen);
             // The flag comes last, once the file is in place. Such a directory accepts new names
             // but lets none be renamed or removed, so a run that found out late could leave files
             // behind that it cannot take back.
             return set_append_only(d, FS_APPEND_FL);
         },
         {"d/menu.ans"},
         "d/menu.ans",
         Needs::Anyone,
         Then::Fails,
         75,
         "its directory is append-only or immutable, left as it was"},
        {"a name too long for its backup",
         [long_name](const TempDir& d) {
             make_directory(d, 0755);
             d.write("d/" + long_name, kScreen);
             return true;
         },
         {"d/" + long_name},
         "d/" + long_name,
         Needs::Anyone,
         Then::Fails,
         64,
         "its backup's name would be too long"},
        {"a set-user-ID binary",
         [](const TempDir& d) {
             make_directory(d, 0755);
             // The literal is split because \x takes as many hexadecimal digits as follow, and the
             // E of ELF is one. The length is given because the text holds NUL bytes: 1 + 3 + 2 +
             // 2 = 8, where a plain conversion from the literal would stop after 4.
             d.write("d/tool", std::string("\x7f"
                                           "ELF\0\0@g",
                                           8));
             // Set after the bytes are written, since writing to a file can clear its set-user-ID
             // bit. --force lets other binary files be converted, so it is this bit that makes the
             // file a skip.
             return ::chmod((d / "d/tool").c_str(), 04755) == 0;
         },
         {"--force", "d/tool"},
         "d/tool",
         Needs::Anyone,
         Then::Skips,
         0,
         "is a binary file with a set-user-ID or set-group-ID bit, never converted, skipped"},
        {"a backup name that is the file itself",
         [](const TempDir& d) {
             make_directory(d, 0755);
             d.write("d/menu.ans", kScreen);
             // A hard link gives one inode two names, so the backup's name holds no older bytes
             // that could be lost. That is why the run goes on without --replace-backup, where a
             // separate file under that name gives 58.
             return ::link((d / "d/menu.ans").c_str(), (d / "d/menu.ans.bak").c_str()) == 0;
         },
         {"d/menu.ans"},
         "d/menu.ans",
         Needs::Anyone,
         Then::Changes,
         0,
         "its backup d/menu.ans.bak was another name of the file itself (as a killed run leaves "
         "it), removed before converting",
         "its backup d/menu.ans.bak is another name of the file itself (as a killed run leaves "
         "it), to be removed before converting"},
        {"a file without codes beside a backup",
         [](const TempDir& d) {
             make_directory(d, 0755);
             // A file with nothing to convert needs no backup, so the older one is not in its way:
             // status 0 and no line, against 58 for a file with codes.
             d.write("d/plain.ans", screen_without_codes(2));
             d.write("d/plain.ans.bak", "an older backup");
             return true;
         },
         {"d/plain.ans"},
         "d/plain.ans",
         Needs::Anyone,
         Then::Unchanged,
         0,
         ""},
    };
}

TEST(LinuxCheck, ForeseesWhatInPlaceThenMeets) {
    for (const ForesightCase& c : in_place_cases()) {
        // Without -v a plain conversion has no line on standard error, so its row has an empty
        // told. The verbs passed here are then needed for the summary.
        expect_foreseen(c, {"--check"}, {"-i"}, "converted", "to convert");
    }
}

// A pair that -i made: the file converted, its backup the original, both of `owner` (the
// test's own user when unset).
void converted_pair(const TempDir& d, std::optional<uid_t> owner = std::nullopt,
                    mode_t mode = 0644) {
    const uid_t user = owner.value_or(::geteuid());
    // The owner's number serves as the group's too: kVictim gives 65533:65533.
    const gid_t group = owner ? *owner : ::getegid();
    // The file must be exactly what its backup converts to, as --restore compares the two. Both
    // are written from the reference conversion, so these cases do not depend on what -i does.
    owned(d, "d/menu.ans", converted(kScreen), user, group, mode);
    owned(d, "d/menu.ans.bak", kScreen, user, group, mode);
}

std::vector<ForesightCase> restore_cases() {
    const std::string codes = std::to_string(codes_in(kScreen));
    return {
        {"a pair to restore",
         [](const TempDir& d) {
             make_directory(d, 0755);
             converted_pair(d);
             return true;
         },
         {"d/menu.ans"},
         "d/menu.ans",
         Needs::Anyone,
         Then::Changes,
         0,
         "restored (" + codes + " codes)"},
        {"a backup name that is the file itself",
         [](const TempDir& d) {
             make_directory(d, 0755);
             d.write("d/menu.ans", kScreen);
             // The same files that -i converts after removing the second name. --restore has no
             // original to bring back from them, so the file counts as unchanged, though with a
             // line that says why.
             return ::link((d / "d/menu.ans").c_str(), (d / "d/menu.ans.bak").c_str()) == 0;
         },
         {"d/menu.ans"},
         "d/menu.ans",
         Needs::Anyone,
         Then::Unchanged,
         0,
         "its backup d/menu.ans.bak is another name of the file itself, nothing to restore"},
        {"a file edited since",
         [](const TempDir& d) {
             make_directory(d, 0755);
             converted_pair(d);
             // Written over the file of the pair, whose backup stays as it was. The added text
             // means that the backup no longer converts to the file, and restoring would lose it;
             // this gives 1, not a failure's status.
             d.write("d/menu.ans", converted(kScreen) + "a line added since");
             return true;
         },
         {"d/menu.ans"},
         "d/menu.ans",
         Needs::Anyone,
         Then::LeavesAlone,
         1,
         "is not what its backup d/menu.ans.bak converts to (changed since, or another's "
         "backup), left alone"},
        {"another user's pair in a sticky directory",
         [](const TempDir& d) {
             make_directory(d, 01777);
             // Mode 0666 keeps both files readable and writable for kNobody, so it is the sticky
             // directory and the foreign owner that decide.
             converted_pair(d, kVictim, 0666);
             return true;
         },
         {"d/menu.ans"},
         "d/menu.ans",
         Needs::AnotherUser,
         Then::Fails,
         75,
         "in a sticky directory, only its owner may restore it"},
        {"an append-only directory",
         [](const TempDir& d) {
             make_directory(d, 0755);
             converted_pair(d);
             return set_append_only(d, FS_APPEND_FL);
         },
         {"d/menu.ans"},
         "d/menu.ans",
         Needs::Anyone,
         Then::Fails,
         75,
         "its directory is append-only or immutable, left as it was"},
    };
}

TEST(LinuxCheck, ForeseesWhatRestoreThenMeets) {
    for (ForesightCase c : restore_cases()) {
        // The loop variable is a copy so that -v can be put into it. Without -v a restored file
        // has no line of its own, and the row that expects "restored (N codes)" would find
        // nothing.
        c.args.insert(c.args.begin(), "-v");
        expect_foreseen(c, {"--check", "--restore"}, {"--restore"}, "restored", "to restore");
    }
}

// A walk's directories are each looked at for their own files: one job takes tree/a, tree/b
// and tree/c in turn, and only tree/b, where the user may make no entry, fails its files,
// in the dry run as in the real one.
TEST(LinuxCheck, ForeseesEachDirectoryOfAWalkByItsOwnLook) {
    if (!can_drop_privileges()) GTEST_SKIP() << why_privileges_cannot_be_dropped();
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "tree").c_str(), 0755), 0);
    for (const char* sub : {"tree/a", "tree/b", "tree/c"}) {
        ASSERT_EQ(::mkdir((dir / sub).c_str(), 0755), 0);
        for (const char* file : {"/1.ans", "/2.ans"}) {
            // The files of the three directories have the same owner, so that the directory alone
            // makes the difference. Were they root's, the run as kNobody would fail on the owner
            // it cannot keep.
            owned(dir, std::string(sub) + file, kScreen, kNobody, kNobody);
        }
        // tree/b stays root's.
        if (std::string(sub) != "tree/b") {
            ASSERT_EQ(::chown((dir / sub).c_str(), kNobody, kNobody), 0);
        }
    }
    const std::string codes = std::to_string(codes_in(kScreen));
    const RunOptions as = {.cwd = dir.path(), .uid = kNobody};
    const auto before = without_access_times(full_snapshot(dir));
    // With one job the files come in a fixed order, which the exact comparison of both outputs
    // needs. It also means that what was learnt about tree/b must not be carried over to tree/c.
    const CapturedRun dry = run_captured({"--check", "-j", "1", "-r", "tree"}, as);
    EXPECT_EQ(without_access_times(full_snapshot(dir)), before);
    std::string out;
    for (const char* file : {"tree/a/1.ans", "tree/a/2.ans", "tree/c/1.ans", "tree/c/2.ans"}) {
        // Files that would be converted are listed on standard output, those that would fail on
        // standard error, so tree/b is absent here.
        out += std::string(file) + ": " + codes + " codes to convert\n";
    }
    EXPECT_EQ(dry.out, out);
    // Three directories with 2 files each make 6: 4 in tree/a and tree/c to convert, 2 in tree/b
    // to fail. The codes of the failing files are not counted.
    EXPECT_EQ(dry.err,
              "mcidwex: tree/b/1.ans: would fail: Permission denied\n"
              "mcidwex: tree/b/2.ans: would fail: Permission denied\n"
              "6 files: 4 to convert (" +
                  std::to_string(4 * codes_in(kScreen)) +
                  " codes), 0 unchanged, 0 skipped, 2 failed\n");
    // Files to convert alone would give 1; the status of the failures takes precedence.
    EXPECT_EQ(dry.status.code, 75) << dry.err;
    const CapturedRun real = run_captured({"-i", "-j", "1", "-r", "tree"}, as);
    EXPECT_EQ(real.err,
              "mcidwex: tree/b/1.ans: Permission denied\n"
              "mcidwex: tree/b/2.ans: Permission denied\n"
              "6 files: 4 converted (" +
                  std::to_string(4 * codes_in(kScreen)) +
                  " codes), 0 unchanged, 0 skipped, 2 failed\n");
    EXPECT_EQ(real.status.code, dry.status.code);
    EXPECT_EQ(dir.read("tree/b/1.ans"), kScreen);
    // tree/c comes after the failures in tree/b, so its converted file shows that the walk went
    // on.
    EXPECT_EQ(dir.read("tree/c/2.ans"), converted(kScreen));
}

// A lock is the real run's to meet: a dry run that took one could make a concurrent -i or
// --restore fail. Here another process holds one on each file: the dry runs go on.
TEST(LinuxCheck, TakesNoLock) {
    TempDir dir;
    make_directory(dir, 0755);
    converted_pair(dir);
    dir.write("d/other.ans", kScreen);
    const auto before = without_access_times(full_snapshot(dir));
    std::vector<int> held;
    for (const char* name : {"d/menu.ans", "d/menu.ans.bak", "d/other.ans"}) {
        // O_CLOEXEC keeps the descriptors out of the program that is started. A flock belongs to
        // the open file, so a child that inherited the descriptor would share the lock instead of
        // meeting it.
        held.push_back(::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0) << name;
    }
    const CapturedRun restore =
        run_captured({"--check", "--restore", "d/menu.ans"}, {.cwd = dir.path()});
    // Without -v the summary is the whole of standard error, so a warning about the lock would
    // fail the comparison below.
    EXPECT_EQ(restore.status.code, 0) << restore.err;
    EXPECT_EQ(restore.err, "1 file: 1 to restore (" + std::to_string(codes_in(kScreen)) +
                               " codes), 0 unchanged, 0 skipped, 0 left alone, 0 failed\n");
    const CapturedRun check = run_captured({"--check", "d/other.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(check.status.code, 1) << check.err;
    EXPECT_EQ(check.out,
              "d/other.ans: " + std::to_string(codes_in(kScreen)) + " codes to convert\n");
    EXPECT_EQ(without_access_times(full_snapshot(dir)), before);
    // The real run meets the lock.
    const CapturedRun real = run_captured({"--restore", "d/menu.ans"}, {.cwd = dir.path()});
    // The same command without --check stops at the lock with 70, which proves that the locks were
    // really in force during the dry runs.
    EXPECT_EQ(real.status.code, 70) << real.err;
    for (const int fd : held) ::close(fd);
}

}  // namespace
}  // namespace mcidwex::testing
