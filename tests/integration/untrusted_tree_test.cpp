// Root at work in a tree that other users write: their symbolic links lead nowhere, a spelling
// found by ignoring case is never a link, their entries in a sticky directory stay theirs, and
// a file that cannot be replaced whole, with its owner, is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/user_shown.h"

namespace mcidwex::testing {
namespace {

// Sets up small trees whose owners, modes, links and directory flags differ, runs the converter in
// them and checks the exit status, the messages and what is left on disk. Arguments with options
// go to the Linux command line, which reports on standard error; bare names go to the DOS one,
// which reports on standard output. Refusals are checked against a snapshot or a list of names, so
// a stray temporary file or backup fails them too. Tests that need files of other users skip
// themselves without the privileges. kScreen is the usual input, kSecret the text that must
// survive.
constexpr int kVictim = 65533;
const std::string kScreen = "@1Menu @B\r\n";
// It contains a code, @g, so converting it by mistake would change its bytes and show.
const std::string kSecret = "root:secret @g\n";

// Every name in a directory (TempDir::snapshot() takes a link to a file for that file).
std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no set order; sorted, the names can be compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// readlink() writes no terminating zero, so the length comes from its result. An entry that is
// missing or is no link gives an empty string.
std::string link_target(const std::string& path) {
    char target[256];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n < 0 ? "" : std::string(target, static_cast<std::size_t>(n));
}

// lchown() changes the link itself, where chown() would change the file it leads to. A failed
// ASSERT returns from this helper only; the calling test goes on, marked as failed.
void make_link(const std::string& target, const std::string& path, int owner) {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
}

// The caller has to write GTEST_SKIP() itself, because that macro returns from the function it
// stands in.
bool skip_unless_root() {
    return ::geteuid() != 0;
}

// board/ belongs to the attacker (nobody), who made board/sub a link to root's 0700 secret/
// and board/link.ans and board/out.ans links into it; in.ans is the sysop's own.
struct Board {
    TempDir dir;
    Board() {
        ::mkdir((dir / "secret").c_str(), 0700);
        dir.write("secret/x.ans", kSecret);
        dir.write("secret/target", kSecret);
        ::mkdir((dir / "board").c_str(), 0755);
        ::chown((dir / "board").c_str(), kNobody, kNobody);
        // Link targets are resolved from the directory that holds the link, so ../secret in board/
        // means the secret/ beside it.
        make_link("../secret", dir / "board/sub", kNobody);
        make_link("../secret/x.ans", dir / "board/link.ans", kNobody);
        make_link("../secret/target", dir / "board/out.ans", kNobody);
        dir.write("in.ans", kScreen);
    }
};

TEST(UntrustedTree, ALinkOfAnotherUserIsFollowedByNoModeOfEitherCommandLine) {
    if (skip_unless_root()) GTEST_SKIP() << "the links must belong to another user";
    const std::string refusal = "not following a symbolic link owned by nobody: ";
    struct Case {
        std::vector<std::string> args;
        std::string message;  // on standard error (the Linux command line), else empty
    };
    // The first five cases use options and name the link expected in the message; the last five
    // are the one-file and two-file modes, with a link as the input, as a directory on the way and
    // as the output.
    for (const Case& c : std::vector<Case>{
             {{"-i", "board/sub/x.ans"}, "board/sub"},
             {{"--check", "board/sub/x.ans"}, "board/sub"},
             {{"-i", "board/sub/"}, "board/sub"},
             {{"-c", "board/sub/x.ans"}, "board/sub"},
             {{"-c", "board/link.ans"}, "board/link.ans"},
             {{"board/sub/x.ans"}, ""},
             {{"board/sub/x.ans", "copy.ans"}, ""},
             {{"board/link.ans", "copy.ans"}, ""},
             {{"in.ans", "board/sub/new.ans"}, ""},
             {{"in.ans", "board/out.ans"}, ""},
         }) {
        Board board;
        const CapturedRun run = run_captured(c.args, {.cwd = board.dir.path()});
        const std::string shown = c.args.front() + " " + c.args.back();
        EXPECT_EQ(run.status.code, 75) << shown << ": " << run.err;
        if (!c.message.empty()) {
            // The message gives the path as typed and then the link that stopped it: for
            // board/sub/x.ans the first is the whole path and the second is board/sub.
            EXPECT_TRUE(
                run.err.starts_with("mcidwex: " + c.args[1] + ": " + refusal + c.message + "\n"))
                << run.err;
            EXPECT_EQ(run.out, "") << shown;
        } else {
            EXPECT_NE(run.out.find("Path/File access error in module"), std::string::npos)
                << run.out;
        }
        EXPECT_EQ(board.dir.read("secret/x.ans"), kSecret) << shown;
        EXPECT_EQ(board.dir.read("secret/target"), kSecret);
        // No new.ans, backup or temporary file may appear behind the link.
        EXPECT_EQ(names_in(board.dir / "secret"), (std::vector<std::string>{"target", "x.ans"}));
        // copy.ans is absent from the list: a refused input creates no output.
        EXPECT_EQ(names_in(board.dir.path()),
                  (std::vector<std::string>{"board", "in.ans", "secret"}));
        EXPECT_EQ(names_in(board.dir / "board"),
                  (std::vector<std::string>{"link.ans", "out.ans", "sub"}));
    }
}

TEST(UntrustedTree, TheSysopsOwnLinksAreFollowed) {
    TempDir dir;
    ::mkdir((dir / "srv").c_str(), 0755);
    dir.write("srv/menu.ans", kScreen);
    ASSERT_EQ(::symlink("srv", (dir / "bbs").c_str()), 0);  // the running user's own
    const CapturedRun check = run_captured({"--check", "bbs/menu.ans"}, {.cwd = dir.path()});
    // 1 is what --check returns for this file with codes in it; a refused link would give 75, as
    // in the test above.
    EXPECT_EQ(check.status.code, 1) << check.err;
    EXPECT_EQ(run_captured({"-c", "bbs/menu.ans"}, {.cwd = dir.path()}).out, converted(kScreen));
    // Root's /dev/stdin and the process's own /proc/self/fd/0 that it leads to.
    EXPECT_EQ(run_captured({"-c", "/dev/stdin"}, {.cwd = dir.path()}, {.input = kScreen}).out,
              converted(kScreen));
    const CapturedRun two_files =
        run_captured({"/dev/stdin", "copy.ans"}, {.cwd = dir.path()}, {.input = kScreen});
    EXPECT_EQ(two_files.status.code, 0) << two_files.out;
    EXPECT_EQ(dir.read("copy.ans"), converted(kScreen));
    // This run comes last, because it replaces the kScreen bytes that the --check and -c runs read
    // through the link.
    const CapturedRun convert = run_captured({"-i", "bbs/menu.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(convert.status.code, 0) << convert.err;
    EXPECT_EQ(dir.read("srv/menu.ans"), converted(kScreen));
    // Here .bak is added to the whole name; one-file mode replaces the extension instead, as
    // logo.ans and logo.bak show below.
    EXPECT_EQ(dir.read("srv/menu.ans.bak"), kScreen);
}

// A link that only matches ignoring case was never named by the user.
TEST(UntrustedTree, AnotherSpellingNeverLeadsToASymbolicLink) {
    if (skip_unless_root()) GTEST_SKIP() << "the links must belong to another user";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // A link met as the output ends the run with 75. As the input it gives 53, although linked.ans
    // belongs to root, who runs the program: ownership makes no difference once the spelling
    // differs.
    for (const Case& c : std::vector<Case>{
             {{"IN.ANS", "MENU.NEW"}, 75},  // menu.new is the attacker's link
             {{"LINKED.ANS", "copy.ans"}, 53},
         }) {
        TempDir dir;
        dir.write("target", kSecret);
        dir.write("in.ans", kScreen);
        make_link("target", dir / "menu.new", kNobody);
        make_link("target", dir / "linked.ans", 0);
        const CapturedRun run = run_captured(c.args, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, c.status) << c.args[0] << ": " << run.out;
        EXPECT_EQ(dir.read("target"), kSecret);
        EXPECT_EQ(names_in(dir.path()),
                  (std::vector<std::string>{"in.ans", "linked.ans", "menu.new", "target"}));
    }
    // As a backup's other spelling, the link is left alone.
    TempDir dir;
    dir.write("target", kSecret);
    dir.write("logo.ans", kScreen);
    make_link("target", dir / "LOGO.BAK", kNobody);
    const CapturedRun run = run_captured({"logo.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.out;
    // The run makes its own logo.bak next to the link, though LOGO.BAK matches that name ignoring
    // case.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"LOGO.BAK", "logo.ans", "logo.bak", "target"}));
    EXPECT_EQ(link_target(dir / "LOGO.BAK"), "target");
    EXPECT_EQ(dir.read("target"), kSecret);
    EXPECT_EQ(dir.read("logo.ans"), converted(kScreen));
    EXPECT_EQ(dir.read("logo.bak"), kScreen);
}

// The sysop types OTHER.NEW; the attacker (nobody) has made other.new in the directory.
TEST(UntrustedTree, AnOutputFoundUnderAnotherSpellingIsWrittenOnlyWhenItIsTheUsersOwnFile) {
    if (skip_unless_root()) GTEST_SKIP() << "the output must belong to another user";
    struct Case {
        std::string name;
        std::function<void(const TempDir&)> make;
        int status;
    };
    // Mode 0666 lets everyone write, so the refusal has to come from the ownership and not from
    // the permissions.
    const auto attackers_file = [](const TempDir& dir) {
        dir.write("other.new", "the attacker's\n");
        ASSERT_EQ(::chown((dir / "other.new").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod((dir / "other.new").c_str(), 0666), 0);
    };
    const auto roots_file = [](const TempDir& dir) { dir.write("other.new", "root's older\n"); };
    // This FIFO belongs to root, so it is refused for not being a regular file.
    const auto fifo = [](const TempDir& dir) {
        ASSERT_EQ(::mkfifo((dir / "other.new").c_str(), 0666), 0);
    };
    for (const Case& c : std::vector<Case>{
             {"another user's file", attackers_file, 75},
             {"a FIFO", fifo, 75},
             {"root's own file", roots_file, 0},
         }) {
        TempDir dir;
        dir.write("in.ans", kScreen);
        c.make(dir);
        // A reader for the FIFO, so that a run that writes into it is not held up.
        struct stat made {};
        ::lstat((dir / "other.new").c_str(), &made);
        // Linux opens a FIFO for reading and writing without waiting for another end, and
        // O_NONBLOCK keeps the read below from blocking when it is empty.
        const int reader =
            S_ISFIFO(made.st_mode) ? ::open((dir / "other.new").c_str(), O_RDWR | O_NONBLOCK) : -1;
        // Access times are left out because the run may read in.ans before it refuses.
        const auto before = without_access_times(full_snapshot(dir));
        const CapturedRun run = run_captured({"in.ans", "OTHER.NEW"}, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, c.status) << c.name << ": " << run.out;
        if (reader >= 0) {
            char byte;
            // An empty FIFO gives -1 here, since this descriptor is itself a writer; 1 would mean
            // that the run had put a byte in.
            EXPECT_LT(::read(reader, &byte, 1), 1) << c.name << ": the FIFO was written";
            ::close(reader);
        }
        if (c.status == 0) {
            EXPECT_EQ(dir.snapshot(), (std::map<std::string, std::string>{
                                          {"in.ans", kScreen}, {"other.new", converted(kScreen)}}));
        } else {
            EXPECT_NE(run.out.find("Path/File access error in module"), std::string::npos)
                << run.out;
            EXPECT_EQ(without_access_times(full_snapshot(dir)), before) << c.name;
        }
    }
    // The exact name is the user's choice, as for cp: another user's file is written.
    TempDir dir;
    dir.write("in.ans", kScreen);
    attackers_file(dir);
    const CapturedRun run = run_captured({"in.ans", "other.new"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.out;
    EXPECT_EQ(dir.read("other.new"), converted(kScreen));
}

TEST(UntrustedTree, ANewOutputIsNeverReadableByMoreThanTheInput) {
    for (const mode_t mode : {0600, 0640, 0444}) {
        TempDir dir;
        dir.write("logo.ans", kSecret);
        ASSERT_EQ(::chmod((dir / "logo.ans").c_str(), mode), 0);
        const CapturedRun run = run_captured({"logo.ans", "logo.new"}, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, 0) << run.out;
        struct stat st {};
        ASSERT_EQ(::stat((dir / "logo.new").c_str(), &st), 0);
        // The mask takes away write permission for group and others and changes none of these
        // modes: 0640 stays 0640, and 0444 stays without a write bit even for the owner.
        EXPECT_EQ(st.st_mode & 07777, mode & ~static_cast<mode_t>(022)) << std::oct << mode;
    }
}

// An upload area: 1777, root's. The attacker (nobody) owns the file being converted; the
// victim's file of the backup name must survive root's run.
TEST(UntrustedTree, InAStickyDirectoryAnotherUsersEntryIsNeitherReplacedNorRemoved) {
    if (skip_unless_root()) GTEST_SKIP() << "the files must belong to other users";
    struct Case {
        std::vector<std::string> args;
        std::string file;
        // The name the run would use for its backup or, for LOGO.BAK, that name in other case.
        std::string victims;
        std::string message;  // the Linux command line's, else empty
    };
    for (const Case& c : std::vector<Case>{
             {{"notes.txt"}, "notes.txt", "notes.bak", ""},
             {{"logo.ans"}, "logo.ans", "LOGO.BAK", ""},
             {{"-i", "--force", "menu.ans"},
              "menu.ans",
              "menu.ans.bak",
              "mcidwex: menu.ans: not replacing menu.ans.bak of " + user_shown(65533) +
                  " in a sticky directory, left as it was\n"},
         }) {
        TempDir dir;
        ::mkdir((dir / "upload").c_str(), 0755);
        // The umask narrows the mode given to mkdir() but not the one given to chmod(), so the
        // sticky and write bits are set in a second step.
        ASSERT_EQ(::chmod((dir / "upload").c_str(), 01777), 0);
        dir.write("upload/" + c.file, kScreen);
        ASSERT_EQ(::chown((dir / ("upload/" + c.file)).c_str(), kNobody, kNobody), 0);
        dir.write("upload/" + c.victims, "the victim's own\n");
        ASSERT_EQ(::chown((dir / ("upload/" + c.victims)).c_str(), kVictim, kVictim), 0);
        const auto before = full_snapshot(dir);
        const CapturedRun run = run_captured(c.args, {.cwd = dir.path() + "/upload"});
        // The kernel's sticky rule does not hold root back, so the program has to refuse by
        // itself.
        EXPECT_EQ(run.status.code, 75) << c.file << ": " << run.out << run.err;
        if (!c.message.empty()) {
            EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
        }
        EXPECT_EQ(full_snapshot(dir), before) << c.file;
    }
}

TEST(UntrustedTree, InAStickyDirectoryTheFileOwnersOlderBackupIsReplaced) {
    if (skip_unless_root()) GTEST_SKIP() << "the files must belong to another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    dir.write("menu.ans", kScreen);
    dir.write("menu.bak", "older\n");
    // The backup has the same owner as menu.ans; that is what separates this from the test before,
    // where it belonged to a third user.
    for (const char* name : {"menu.ans", "menu.bak"}) {
        ASSERT_EQ(::chown((dir / name).c_str(), kNobody, kNobody), 0);
    }
    const CapturedRun run = run_captured({"menu.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.out;
    EXPECT_EQ(dir.read("menu.bak"), kScreen);
}

// MENU.ANS converted first, then menu.ans: MENU.BAK is MENU.ANS's only original.
TEST(UntrustedTree, TheBackupOfAnotherSpellingOfTheFileStays) {
    TempDir dir;
    dir.write("MENU.ANS", "upper @1\r\n");
    dir.write("menu.ans", "lower @2\r\n");
    // This run creates MENU.BAK. If the second run took it for its own backup under another
    // spelling, the text "upper @1" would be lost.
    ASSERT_EQ(run_captured({"MENU.ANS"}, {.cwd = dir.path()}).status.code, 0);
    const CapturedRun run = run_captured({"menu.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.out;
    EXPECT_EQ(dir.snapshot(), (std::map<std::string, std::string>{
                                  {"MENU.ANS", converted("upper @1\r\n")},
                                  {"MENU.BAK", "upper @1\r\n"},
                                  {"menu.ans", converted("lower @2\r\n")},
                                  {"menu.bak", "lower @2\r\n"},
                              }));
}

// Sets or clears FS_APPEND_FL / FS_IMMUTABLE_FL; false where the file system has no such flags.
bool set_directory_flags(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int now = 0;
    // Each step runs when the one before it succeeded, so a failed read of the flags writes
    // nothing. Both bits are cleared before the wanted one is added, which keeps the directory's
    // other flags; with flags 0 this just clears the two.
    const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0 &&
                      (now = (now & ~(FS_APPEND_FL | FS_IMMUTABLE_FL)) | flags,
                       ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0);
    if (fd >= 0) ::close(fd);
    return done;
}

TEST(UntrustedTree, AnAppendOnlyOrImmutableDirectoryIsRefusedChangingNothing) {
    // An append-only directory takes new entries but lets none be removed or renamed; an immutable
    // one allows neither. In the first, a temporary file once made would stay, so the run has to
    // refuse before it makes one.
    for (const int flags : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-i", "menu.ans"}, {"menu.ans"}}) {
            TempDir dir;
            ::mkdir((dir / "ro").c_str(), 0755);
            // The file goes in before the flag is set, since an immutable directory would not take
            // it.
            dir.write("ro/menu.ans", kScreen);
            if (!set_directory_flags(dir / "ro", flags)) {
                GTEST_SKIP() << "the temporary directory's file system takes no append-only or "
                                "immutable flag (or this user may not set one)";
            }
            const auto before = full_snapshot(dir);
            // Twice: a second run must find what the first left, nothing but the file.
            for (int again = 0; again < 2; ++again) {
                const CapturedRun run = run_captured(args, {.cwd = dir / "ro"});
                EXPECT_EQ(run.status.code, 75) << args[0] << run.err << run.out;
                EXPECT_EQ(full_snapshot(dir), before) << args[0];
            }
            // The flag has to be gone before dir is destroyed, or the directory's entries could
            // not be deleted.
            set_directory_flags(dir / "ro", 0);
        }
    }
}

// Nothing goes to a file of the run: not the transcript, not a message.
TEST(UntrustedTree, StandardErrorOntoAFileOfTheRunIsRefusedWithoutAMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string redirection;
    };
    // The cases put standard error on the input, the output or the backup name, with standard
    // output free or on a file of the run as well. OUT.ANS shows that a redirected file is
    // recognized when the argument differs from its name in case.
    for (const Case& c : std::vector<Case>{
             {{"-i", "-v", "in.ans"}, "2>>in.ans"},
             {{"--check", "in.ans"}, "2>>in.ans"},
             {{"-c", "in.ans"}, "2>>in.ans"},
             {{"-c", "in.ans"}, ">>in.ans 2>&1"},
             {{"in.ans", "out.ans"}, ">>out.ans 2>>in.ans"},
             {{"in.ans", "out.ans"}, ">>in.ans 2>>out.ans"},
             {{"in.ans", "OUT.ANS"}, ">>in.ans 2>>out.ans"},
             {{"in.ans"}, ">>in.ans 2>>in.bak"},
         }) {
        TempDir dir;
        dir.write("in.ans", kScreen);
        dir.write("out.ans", "older output\n");
        dir.write("in.bak", "older backup\n");
        const auto before = dir.snapshot();
        // The last sh becomes $0 of the script, so $@ is the program with its arguments; exec
        // keeps the redirections and lets the program's own exit status through.
        const CapturedRun run = run_captured(
            c.args,
            {.cwd = dir.path(), .wrapper = {"sh", "-c", "exec \"$@\" " + c.redirection, "sh"}});
        EXPECT_EQ(run.status.code, 55) << c.args[0] << " " << c.redirection;
        EXPECT_EQ(run.out, "") << c.args[0] << " " << c.redirection;
        EXPECT_EQ(dir.snapshot(), before) << c.args[0] << " " << c.redirection;
    }
}

// Converting a set-user-ID program would make another privileged program.
TEST(UntrustedTree, ASetIdBinaryIsNeverConvertedEvenWithForce) {
    // The literal is split because E is a hexadecimal digit and would be read as part of the \x7f
    // escape. The length 8 is given since the text has two zero bytes, and a constructor without
    // it would stop at the first.
    const std::string binary = std::string(
        "\x7f"
        "ELF\0\0@g",
        8);
    for (const mode_t mode : {04755, 02755}) {
        TempDir dir;
        dir.write("tool", binary);
        // The mode is set after the write, because writing to a file can clear its set-ID bits.
        ASSERT_EQ(::chmod((dir / "tool").c_str(), mode), 0);
        const auto before = without_access_times(full_snapshot(dir));
        const CapturedRun run = run_captured({"-i", "--force", "tool"}, {.cwd = dir.path()});
        // A skip is no failure for the Linux command line, so the status is 0 although --force was
        // given and nothing was converted.
        EXPECT_EQ(run.status.code, 0) << run.err;
        EXPECT_TRUE(
            run.err.starts_with("mcidwex: tool: is a binary file with a set-user-ID or "
                                "set-group-ID bit, never converted, skipped\n"))
            << run.err;
        EXPECT_EQ(without_access_times(full_snapshot(dir)), before);
        // The DOS command line knows no skips: one-file mode refuses it.
        const CapturedRun dos = run_captured({"tool"}, {.cwd = dir.path()});
        EXPECT_EQ(dos.status.code, 75) << dos.out;
        EXPECT_NE(dos.out.find("Path/File access error in module"), std::string::npos) << dos.out;
        EXPECT_EQ(without_access_times(full_snapshot(dir)), before) << std::oct << mode;
    }
}

// bob (nobody) converts alice's (65533) file in a directory he may write.
TEST(UntrustedTree, AUserWhoIsNotRootKeepsTheOwnerOrConvertsOnlyWhenAllowed) {
    if (!can_drop_privileges()) GTEST_SKIP() << why_privileges_cannot_be_dropped();
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string err;
        bool converted;
    };
    const std::string warning =
        "mcidwex: menu.ans: converted with your owner and group: the original's could not be "
        "kept\n";
    for (const Case& c : std::vector<Case>{
             {{"-i"},
              75,
              "mcidwex: menu.ans: its owner cannot be kept by this user, left as it was\n",
              false},
             {{"-i", "--allow-chown"}, 0, warning, true},
             {{"-i", "-q", "--allow-chown"}, 0, "", true},
         }) {
        TempDir dir;
        ::mkdir((dir / "shared").c_str(), 0777);
        ASSERT_EQ(::chmod((dir / "shared").c_str(), 0777), 0);
        dir.write("shared/menu.ans", kScreen);
        ASSERT_EQ(::chown((dir / "shared/menu.ans").c_str(), kVictim, kVictim), 0);
        // With 0666 on the file and 0777 on the directory, the running user may read the file and
        // replace it; what a user without privileges cannot do is give the new file to its former
        // owner.
        ASSERT_EQ(::chmod((dir / "shared/menu.ans").c_str(), 0666), 0);
        const auto before = without_access_times(full_snapshot(dir));
        std::vector<std::string> args = c.options;
        args.push_back("menu.ans");
        const CapturedRun run = run_captured(args, {.cwd = dir / "shared", .uid = kNobody});
        EXPECT_EQ(run.status.code, c.status) << run.err;
        EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
        if (c.converted) {
            EXPECT_EQ(dir.read("shared/menu.ans"), converted(kScreen));
            // The converted text now belongs to the user who ran the program, which is what
            // --allow-chown accepts.
            EXPECT_EQ(entry_status(dir / "shared/menu.ans").uid, static_cast<uid_t>(kNobody));
        } else {
            EXPECT_EQ(without_access_times(full_snapshot(dir)), before);
        }
    }
}

TEST(UntrustedTree, KeepDateKeepsTheModificationTime) {
    TempDir dir;
    dir.write("menu.ans", kScreen);
    // utimensat() takes the access time first and the modification time second.
    const timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "menu.ans").c_str(), times, 0), 0);
    const CapturedRun run = run_captured({"-i", "-k", "menu.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(dir.read("menu.ans"), converted(kScreen));
    // The 7 nanoseconds have to survive as well: a date kept in whole seconds would give
    // 1200000000000000000 and fail.
    EXPECT_EQ(entry_status(dir / "menu.ans").modified_ns, 1200000000LL * 1000000000LL + 7);
}

}  // namespace
}  // namespace mcidwex::testing
