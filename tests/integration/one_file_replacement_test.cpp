// One-file mode as a sysop's maintenance script meets it: run as root on other users' files,
// on special files, beside another run, and killed at any moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "tests/integration/refusal_checks.h"
#include "tests/support/access_list.h"
#include "tests/support/captured_run.h"
#include "tests/support/directory_swap.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex::testing {
namespace {

// Goes through lstat, so a symbolic link is described itself and not what it names. A failing call
// is recorded as a test failure, and the caller still gets a zeroed struct.
struct stat status_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(InPlace, OwnerGroupAndModeOfAnotherUsersFileAreKept) {
    if (!can_drop_privileges()) GTEST_SKIP() << why_privileges_cannot_be_dropped();
    // An ordinary mode, one with the set-user-ID bit and one with the set-group-ID bit: a
    // replacement that copied only the nine permission bits would pass the first and fail the
    // other two.
    for (const mode_t mode : {0640u, 04755u, 02750u}) {
        TempDir dir;
        dir.write("menu.ans", "@g");
        // The owner is set before the mode because Linux clears the set-ID bits of an executable
        // file when its owner changes; the other way round, 04755 would already be 0755 before the
        // run.
        ASSERT_EQ(::chown((dir / "menu.ans").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod((dir / "menu.ans").c_str(), mode), 0);
        const CapturedRun run = run_captured({"menu.ans"}, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, 0);
        EXPECT_EQ(dir.read("menu.ans"), "%AB");
        const struct stat st = status_of(dir / "menu.ans");
        EXPECT_EQ(st.st_uid, static_cast<uid_t>(kNobody)) << std::oct << mode;
        EXPECT_EQ(st.st_gid, static_cast<gid_t>(kNobody)) << std::oct << mode;
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }
}

TEST(InPlace, AnAccessListIsKept) {
    if (!can_drop_privileges()) GTEST_SKIP() << why_privileges_cannot_be_dropped();
    TempDir dir;
    dir.write("menu.ans", "@g");
    ASSERT_EQ(::chmod((dir / "menu.ans").c_str(), 0640), 0);
    const std::string list = access_list_for(kNobody);
    // The list is written as the raw attribute value, which lets the test compare it byte for byte
    // afterwards. A file system without access lists refuses it here, and the test is skipped.
    if (::setxattr((dir / "menu.ans").c_str(), "system.posix_acl_access", list.data(), list.size(),
                   0) != 0) {
        GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
    }
    ASSERT_EQ(run_captured({"menu.ans"}, {.cwd = dir.path()}).status.code, 0);
    char kept[256];
    const ssize_t size =
        ::getxattr((dir / "menu.ans").c_str(), "system.posix_acl_access", kept, sizeof kept);
    ASSERT_GT(size, 0);
    EXPECT_EQ(std::string(kept, static_cast<std::size_t>(size)), list);
    // On a file with an access list, the group bits of the mode show the list's mask, so the mode
    // is checked as well as the list.
    EXPECT_EQ(status_of(dir / "menu.ans").st_mode & 07777, 0640u);
}

// A default access list on the directory gives every new file in it an access list of its own.
TEST(InPlace, NoAccessListComesFromTheDirectoryWhereTheOriginalHadNone) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "screens").c_str(), 0755), 0);
    const std::string list = access_list_for(kNobody);
    // The default list has to be in place before the file is made, since only entries created
    // after it inherit from it.
    if (::setxattr((dir / "screens").c_str(), "system.posix_acl_default", list.data(), list.size(),
                   0) != 0) {
        GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
    }
    // Both ways of replacing a file are tried in the same directory. They name their backups
    // differently, menu.bak and menu.ans.bak, and both names are removed at the end of a round so
    // that the next starts without one.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"screens/menu.ans"}, {"-i", "screens/menu.ans"}}) {
        dir.write("screens/menu.ans", "@g");
        ::removexattr((dir / "screens/menu.ans").c_str(), "system.posix_acl_access");
        // Done after the inherited list is removed: while a list is there, chmod changes its mask
        // instead of the plain group permissions.
        ASSERT_EQ(::chmod((dir / "screens/menu.ans").c_str(), 0600), 0);
        ASSERT_EQ(run_captured(args, {.cwd = dir.path()}).status.code, 0) << args[0];
        EXPECT_EQ(dir.read("screens/menu.ans"), "%AB") << args[0];
        // With a size of 0, getxattr only reports how long the value is. A negative result
        // therefore means that there is no list to read, whatever its length would have been.
        EXPECT_LT(
            ::getxattr((dir / "screens/menu.ans").c_str(), "system.posix_acl_access", nullptr, 0),
            0)
            << args[0] << ": the converted file has an access list";
        EXPECT_EQ(status_of(dir / "screens/menu.ans").st_mode & 07777, 0600u) << args[0];
        ::unlink((dir / "screens/menu.bak").c_str());
        ::unlink((dir / "screens/menu.ans.bak").c_str());
    }
}

// The attacker (nobody) owns board/ and gave it a default access list naming himself: root's
// two-file run must not make a private input readable to him through the new output.
TEST(TwoFileAccess, ANewOutputTakesNoAccessListFromItsDirectory) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "board").c_str(), 0755), 0);
    const std::string list = access_list_for(kNobody);
    if (::setxattr((dir / "board").c_str(), "system.posix_acl_default", list.data(), list.size(),
                   0) != 0) {
        GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
    }
    ::chown((dir / "board").c_str(), kNobody, kNobody);
    dir.write("secret.ans", "root's own @g");
    ASSERT_EQ(::chmod((dir / "secret.ans").c_str(), 0640), 0);
    const CapturedRun run = run_captured({"secret.ans", "board/out.new"}, {.cwd = dir.path()});
    ASSERT_EQ(run.status.code, 0) << run.out;
    EXPECT_EQ(dir.read("board/out.new"), "root's own %AB");
    EXPECT_LT(::getxattr((dir / "board/out.new").c_str(), "system.posix_acl_access", nullptr, 0), 0)
        << "the new output has an access list";
    // Leaves only the bits that the input's 0640 does not have. An output of 0600 or 0640 gives 0
    // and passes; 0644 leaves 04, read access for others, and fails. A stricter mode than the
    // input's is accepted.
    EXPECT_EQ(status_of(dir / "board/out.new").st_mode & 07777 & ~0640u, 0u);
}

// In a sticky directory another user's file may be readable and writable, and still only its
// owner may rename over it: the run must find that out before it makes the backup.
TEST(InPlace, InAStickyDirectoryAFileOnlyItsOwnerMayReplaceIsRefusedAndStaysAsItWas) {
    if (!can_drop_privileges()) GTEST_SKIP() << why_privileges_cannot_be_dropped();
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0755), 0);
    // mkdir's mode is cut down by the umask, so chmod sets the exact bits, the sticky one
    // included.
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    dir.write("shared/MENU.ANS", "@g");
    ASSERT_EQ(::chmod((dir / "shared/MENU.ANS").c_str(), 0666), 0);  // root's own
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"shared/MENU.ANS"}, {"-i", "shared/MENU.ANS"}}) {
        // A second run must find what the first left: nothing but the file.
        for (int run = 0; run < 2; ++run) {
            const CapturedRun result = run_captured(args, {.cwd = dir.path(), .uid = kNobody});
            EXPECT_EQ(result.status.code, 75) << args[0] << ", run " << run << ": " << result.err;
            // The whole tree is compared, so a backup or a temporary file left beside the screen
            // fails the test just as a changed screen would.
            EXPECT_EQ(dir.snapshot(), (std::map<std::string, std::string>{
                                          {"shared", "<dir>"}, {"shared/MENU.ANS", "@g"}}))
                << args[0] << ", run " << run;
        }
    }
}

TEST(InPlace, SetIdBitsGoWhenTheOwnerCannotBeCarriedOver) {
    if (!can_drop_privileges()) GTEST_SKIP() << why_privileges_cannot_be_dropped();
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "screens").c_str(), 0777), 0);
    // Open to everyone and not sticky, so nobody may rename over root's file here, unlike in the
    // sticky directory above.
    ASSERT_EQ(::chmod((dir / "screens").c_str(), 0777), 0);
    dir.write("screens/menu.ans", "@g");
    // The file is root's, and a run as nobody cannot give its replacement to root. Keeping 06000
    // would make the new file run with nobody's identity instead of root's, so 06755 must come out
    // as 0755.
    ASSERT_EQ(::chmod((dir / "screens/menu.ans").c_str(), 06755), 0);
    const CapturedRun run = run_captured({"screens/menu.ans"}, {.cwd = dir.path(), .uid = kNobody});
    EXPECT_EQ(run.status.code, 0) << run.out;
    EXPECT_EQ(dir.read("screens/menu.ans"), "%AB");
    EXPECT_EQ(dir.read("screens/menu.bak"), "@g");
    const struct stat st = status_of(dir / "screens/menu.ans");
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kNobody));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// A socket bound under the directory's /proc/self/fd name: short enough for sun_path wherever
// the directory lies.
bool make_socket(const TempDir& dir, const std::string& name) {
    // O_PATH is enough, as the descriptor serves only as a step in the path below. With descriptor
    // 5 and the name "socket", that path is /proc/self/fd/5/socket, 22 bytes however long the
    // directory's own path is.
    const int directory = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string path = "/proc/self/fd/" + std::to_string(directory) + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // string::copy adds no terminator. The address is zeroed and the last byte is left out of the
    // copy, so the path always ends in a zero byte.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // A path too long for sun_path was cut by the copy, so its length is checked before bind,
    // which would otherwise make a socket under a shortened name.
    const bool made = directory >= 0 && fd >= 0 && path.size() < sizeof address.sun_path &&
                      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    ::close(directory);
    return made;
}

TEST(InPlace, OnlyARegularFileIsConverted) {
    struct Case {
        std::string name;
        std::function<bool(const TempDir&)> make;
    };
    const std::vector<Case> cases = {
        {"fifo", [](const TempDir& d) { return ::mkfifo((d / "fifo").c_str(), 0644) == 0; }},
        {"link",
         [](const TempDir& d) {
             // The target is a screen that could be converted, so a run that followed the link
             // would succeed instead of being refused.
             d.write("target.ans", "@g");
             return ::symlink("target.ans", (d / "link").c_str()) == 0;
         }},
        {"socket", [](const TempDir& d) { return make_socket(d, "socket"); }},
        {"zero",
         [](const TempDir& d) {
             return ::mknod((d / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (!c.make(dir)) {
            // Only root may make a device node; the other kinds must always work.
            EXPECT_EQ(c.name, "zero");
            // A device node that could not be made is excused only when the test lacks root's
            // privileges; with them, the failure counts.
            EXPECT_FALSE(can_drop_privileges());
            continue;
        }
        dir.write(c.name + ".bak", "older backup");
        const struct stat before = status_of(dir / c.name);
        expect_refused(dir, {c.name}, "Path/File access error", 75);
        const struct stat after = status_of(dir / c.name);
        // The same inode with the same mode, type included, shows that the entry was not replaced
        // by a regular file. For the link, these are the link's own.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    }
}

TEST(InPlace, ASecondRunOnTheSameFileIsRefused) {
    TempDir dir;
    dir.write("menu.ans", "@g");
    dir.write("menu.bak", "older backup");
    const int fd = ::open((dir / "menu.ans").c_str(), O_RDONLY);
    // The lock belongs to this open file and lasts until fd is closed, so it is held for the whole
    // of the refused run. A descriptor opened for reading is enough for an exclusive flock.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    expect_refused(dir, {"menu.ans"}, "Permission denied", 70);
    ::close(fd);
}

TEST(InPlace, AFileTheUserCannotReadChangesNothing) {
    if (!can_drop_privileges()) GTEST_SKIP() << why_privileges_cannot_be_dropped();
    TempDir dir;
    // The directory is open to everyone, so it is the file's own mode, 0600, that stands in
    // nobody's way.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    dir.write("menu.ans", "@g secret");
    ASSERT_EQ(::chmod((dir / "menu.ans").c_str(), 0600), 0);
    dir.write("menu.bak", "older backup");
    expect_refused(dir, {"menu.ans"}, "Path/File access error", 75, {.uid = kNobody});
}

TEST(InPlace, StandardOutputOntoTheFileIsRefused) {
    TempDir dir;
    dir.write("menu.ans", "@g");
    dir.write("menu.bak", "older backup");
    const auto before = dir.snapshot();
    // The shell takes the words after its script as $0 and $@, and exec puts the program in its
    // place with both outputs on menu.ans. Appending matters: a plain > would empty the file
    // before the run began.
    const CapturedRun run = run_captured(
        {"menu.ans"},
        {.cwd = dir.path(), .wrapper = {"sh", "-c", "exec \"$0\" \"$@\" >> menu.ans 2>&1"}});
    EXPECT_EQ(run.status.code, 55);
    // Both outputs lead into menu.ans, so an unchanged file also shows that the refusal printed
    // nothing; only the exit code tells of it.
    EXPECT_EQ(dir.snapshot(), before);
}

// A user who owns the directory swaps it for a link elsewhere the moment the run first reads
// it: the run must go on in the directory it looked at, never in the one the link names.
TEST(InPlace, ADirectorySwappedDuringTheRunLeadsNowhereElse) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "system").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "gfiles").c_str(), 0755), 0);
    dir.write("system/menu.ans", "@includedir /etc/sudoers.d");
    dir.write("gfiles/menu.ans", "hello @1");
    dir.write("gfiles/MENU.BAK", "older backup in another spelling: the run lists the directory");
    ASSERT_EQ(::symlink("system", (dir / "elsewhere").c_str()), 0);
    // A long listing gives the swap its time.
    for (int i = 0; i < 3000; ++i) dir.write("gfiles/f" + std::to_string(i), "");
    // The swap lives only inside this lambda, around the run, and is destroyed before the checks
    // below read the directories by name.
    const auto run = [&] {
        const DirectorySwap swap(dir / "gfiles", dir / "gfiles", dir / "elsewhere");
        return run_captured({"gfiles/menu.ans"}, {.cwd = dir.path()});
    }();
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(dir.read("system/menu.ans"), "@includedir /etc/sudoers.d");
    EXPECT_FALSE(dir.exists("system/menu.bak"));
}

// Whatever moment a SIGKILL comes, the name holds a complete file and the original is there.
TEST(InPlace, AKillAtAnyMomentLeavesACompleteFileUnderTheName) {
    std::string original;
    // 27 bytes repeated 200,000 times, about 5.4 MB, so that reading, converting and writing take
    // long enough for some of the kills to land among them.
    for (int i = 0; i < 200'000; ++i) original += "\x1b[1;34m@1 Menu @B\r\n@@ x @p ";
    const std::string converted = reference_convert(original).out;
    // A fixed seed gives the same series of delays each time the test runs, though where in the
    // run a kill lands still depends on the machine.
    std::mt19937 random(20261224);
    for (int round = 0; round < 12; ++round) {
        TempDir dir;
        dir.write("menu.ans", original);
        const pid_t pid = start_program({"menu.ans"}, {.cwd = dir.path()});
        // From 0 to just under 40 ms. The program may have ended already; its process id stays
        // taken until waitpid collects it, so the signal cannot reach another process.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40'000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        const std::string now = dir.read("menu.ans");
        EXPECT_TRUE(now == original || now == converted) << round << ": " << now.size();
        // A kill may come before the backup exists, so its absence is accepted; once the name is
        // there, it must hold the entire original.
        if (dir.exists("menu.bak")) {
            EXPECT_TRUE(dir.read("menu.bak") == original) << round;
        }
        for (const auto& [name, content] : dir.snapshot()) {
            // A killed process cannot tidy up after itself, so its temporary files may remain, but
            // only under this prefix. Searching backwards from position 0 matches at the start of
            // the name and nowhere else.
            const bool leftover = name.rfind(".mcidwex-", 0) == 0;
            EXPECT_TRUE(name == "menu.ans" || name == "menu.bak" || leftover) << name;
        }
    }
}

}  // namespace
}  // namespace mcidwex::testing
