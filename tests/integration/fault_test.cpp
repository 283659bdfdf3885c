// Faults from the system: a full disk, refused access, unusual kinds of file, leaked
// descriptors. Each checks the report, the exit status and every byte of the user's files.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "tests/integration/refusal_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex::testing {
namespace {

// Repeats one 32-byte line of colour escapes, @ codes and text until the length is at least bytes.
// The sizes used here are multiples of 32, so they are met exactly: 400 * 1024 gives 12800 lines.
std::string screen_text(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "\x1b[1;34m@1 Menu @B\xc4\xc4 @@ text @p\r\n";
    return text;
}

// compare clamps its count to the length of whole, so a prefix longer than whole is unequal rather
// than an error. An empty prefix matches anything, which is why the caller also checks that
// something was written.
bool is_prefix(const std::string& prefix, const std::string& whole) {
    return whole.compare(0, prefix.size(), prefix) == 0;
}

TEST(FullDisk, TwoFileModeKeepsTheConvertedPrefixAndTheInput) {
    TempDir dir;
    TmpfsMount disk(dir / "disk", 64 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why_not();
    const std::string original = screen_text(400 * 1024);
    dir.write("in.ans", original);
    const CapturedRun run = run_captured({"in.ans", "disk/out.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 61);
    EXPECT_TRUE(ends_with_report(run.out, "Disk full")) << run.out.substr(run.out.size() - 80);
    EXPECT_EQ(dir.read("in.ans"), original);
    const std::string written = dir.read("disk/out.ans");
    EXPECT_GT(written.size(), 0u);
    EXPECT_TRUE(is_prefix(written, reference_convert(original).out));
}

TEST(FullDisk, OneFileModeLeavesTheFileAndTheOlderBackupAsTheyWere) {
    TempDir dir;
    // The 120 KiB original fits, but the 72 KiB or less that remains cannot hold a second copy of
    // that size beside it.
    TmpfsMount disk(dir / "disk", 192 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why_not();
    const std::string original = screen_text(120 * 1024);
    dir.write("disk/menu.ans", original);
    dir.write("disk/menu.bak", "older backup");
    const auto before = dir.snapshot();
    const CapturedRun run = run_captured({"disk/menu.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 61);
    EXPECT_TRUE(ends_with_report(run.out, "Disk full"));
    EXPECT_EQ(dir.snapshot(), before);
}

TEST(FullInodeTable, OneFileModeIsRefusedBeforeAnythingChanges) {
    TempDir dir;
    TmpfsMount disk(dir / "disk", 64 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why_not();
    // The two files and the root directory of the mount take the three inodes that the remount
    // below allows. Their few bytes leave the 64 KiB almost empty, so it is the inodes that run
    // out, not the space.
    dir.write("disk/menu.ans", "@g");
    dir.write("disk/menu.bak", "older backup");
    // Shrinks the inode table to what is in use: no room for one more entry.
    ASSERT_EQ(::mount("tmpfs", (dir / "disk").c_str(), "tmpfs", MS_REMOUNT, "nr_inodes=3"), 0)
        << std::strerror(errno);
    expect_refused(dir, {"disk/menu.ans"}, "Too many files", 67);
}

// Permission bits do not stop root, so each test prepares its files as the current user and then
// runs the program as kNobody. A skip in SetUp keeps the test body from running.
class Unprivileged : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!can_drop_privileges()) {
            GTEST_SKIP() << "refusals need a run as another user: "
                         << why_privileges_cannot_be_dropped();
        }
    }
    // Each case in this fixture must end in the same message and exit status, so a test only sets
    // up the permissions that cause the refusal.
    void expect_refused_as_nobody(const std::vector<std::string>& args) {
        expect_refused(dir, args, "Path/File access error", 75, {.uid = kNobody});
    }
    TempDir dir;
};

TEST_F(Unprivileged, UnreadableInput) {
    dir.write("in.ans", "@g");
    ASSERT_EQ(::chmod((dir / "in.ans").c_str(), 0), 0);
    expect_refused_as_nobody({"in.ans", "out.ans"});
}

TEST_F(Unprivileged, UnwritableOutputStaysAsItWas) {
    dir.write("in.ans", "@g and more");
    dir.write("out.ans", "somebody else's screen");
    ASSERT_EQ(::chmod((dir / "out.ans").c_str(), 0444), 0);
    // A writable directory would still let out.ans be removed or replaced by a rename, despite its
    // own 0444. Mode 0555 closes that way while leaving the files reachable.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    expect_refused_as_nobody({"in.ans", "out.ans"});
}

TEST_F(Unprivileged, EmptyInputOntoAnUnwritableOutputIsNoSuccess) {
    // With no input there is no byte whose write could fail, so the refusal has to come from
    // opening the output.
    dir.write("in.ans", "");
    dir.write("out.ans", "old");
    ASSERT_EQ(::chmod((dir / "out.ans").c_str(), 0444), 0);
    expect_refused_as_nobody({"in.ans", "out.ans"});
}

TEST_F(Unprivileged, ReadOnlyDirectoryRefusesTheBackup) {
    ASSERT_EQ(::mkdir((dir / "screens").c_str(), 0777), 0);
    dir.write("screens/menu.ans", "@g");
    dir.write("screens/menu.bak", "older");
    // Makes the file itself writable for the other user, whatever the umask was, so that only the
    // directory's mode stands in the way.
    ASSERT_EQ(::chmod((dir / "screens/menu.ans").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((dir / "screens").c_str(), 0555), 0);
    expect_refused_as_nobody({"screens/menu.ans"});
}

TEST_F(Unprivileged, UnsearchableDirectory) {
    // Without search permission on the directory, in.ans cannot be reached, whatever its own mode
    // is.
    ASSERT_EQ(::mkdir((dir / "private").c_str(), 0700), 0);
    dir.write("private/in.ans", "@g");
    expect_refused_as_nobody({"private/in.ans", "out.ans"});
}

TEST(SpecialFiles, ADeviceAsInputIsReadAsAStream) {
    TempDir dir;
    const CapturedRun run = run_captured({"/dev/null", "out.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(dir.read("out.ans"), "");
}

TEST(SpecialFiles, AFifoAsInputIsReadToItsEnd) {
    TempDir dir;
    // Opening a FIFO for reading blocks until a writer opens it, so the run would hang without the
    // background printf.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    // The writer is a shell in the background, so the run's open of the FIFO finds it.
    const CapturedRun run = run_captured(
        {"pipe", "out.ans"},
        {.cwd = dir.path(), .wrapper = {"sh", "-c", "printf 'a@gb@' > pipe & exec \"$0\" \"$@\""}});
    // exec puts the program in the shell's place, so this is the program's own exit code.
    EXPECT_EQ(run.status.code, 0);
    // @g becomes %AB, and the last @, with no character after it, is kept as it is.
    EXPECT_EQ(dir.read("out.ans"), "a%ABb@");
}

// Every descriptor the run opens is closed again, on a normal end and on a fatal one.
TEST(Resources, NoFileDescriptorIsLeft) {
#ifdef MCIDWEX_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a sanitizer build; the normal build runs this test";
#endif
    TempDir dir;
    dir.write("in.ans", "@g@F");
    dir.write("menu.ans", "@H");
    // In order: two files, one file, a missing input, an output whose writes fail as on a full
    // disk, and no arguments.
    const std::vector<std::vector<std::string>> runs = {
        {"in.ans", "out.ans"}, {"menu.ans"}, {"nosuch", "out2"}, {"in.ans", "/dev/full"}, {}};
    for (const auto& args : runs) {
        const std::string log = dir / "valgrind.log";
        const CapturedRun run = run_captured(
            args,
            {.cwd = dir.path(), .wrapper = {"valgrind", "--track-fds=yes", "--log-file=" + log}});
        const std::string report = read_file(log);
        // Without this check, a log that lacks the descriptor section would give the loop below
        // nothing to examine, and the test would pass.
        ASSERT_NE(report.find("FILE DESCRIPTORS:"), std::string::npos) << report;
        // valgrind lists each descriptor open at exit; only inherited ones may be there.
        std::istringstream lines(report);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("Open file descriptor") == std::string::npos) continue;
            std::string origin;
            // The origin stands on the line after the descriptor's. If the log ends there, origin
            // stays empty and the expectation fails.
            std::getline(lines, origin);
            EXPECT_NE(origin.find("inherited from parent"), std::string::npos)
                << ::testing::PrintToString(args) << ": " << line << " " << origin;
        }
    }
}

}  // namespace
}  // namespace mcidwex::testing
