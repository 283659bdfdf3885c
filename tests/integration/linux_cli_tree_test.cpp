// -r: a walk of a board tree that follows no link inside it and cannot be sent elsewhere,
// the -e and -g filters, and a run with many jobs that reports exactly as a run with one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex::testing {
namespace {

const std::string kScreen = screen_with_codes(4, 2);

// A board with files in subdirectories (one with a blank), a link to a file inside, a link
// to a directory outside, a FIFO and an earlier run's backup.
void write_tree(const TempDir& dir) {
    for (const char* d : {"board", "board/text", "board/menus", "board/a dir", "outside"}) {
        ASSERT_EQ(::mkdir((dir / d).c_str(), 0755), 0);
    }
    dir.write("board/text/b.ans", kScreen);
    dir.write("board/text/a.ANS", kScreen);
    dir.write("board/menus/main.asc", kScreen);
    dir.write("board/menus/old.msg.bak", "an earlier run's backup @g");
    dir.write("board/a dir/z.msg", kScreen);
    dir.write("board/plain.ans", screen_without_codes(1));
    dir.write("outside/secret.ans", kScreen);
    ASSERT_EQ(::symlink("text/b.ans", (dir / "board/link.ans").c_str()), 0);
    ASSERT_EQ(::symlink("../outside", (dir / "board/out").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "board/pipe.ans").c_str(), 0644), 0);
}

TEST(LinuxTree, WalksDepthFirstInByteOrderFollowingNoLinkAndTouchingNothingOutside) {
    TempDir dir;
    write_tree(dir);
    const CapturedRun run = run_captured({"-i", "-v", "-r", "board"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.err;
    const std::string codes = std::to_string(codes_in(kScreen));
    EXPECT_EQ(run.err, "mcidwex: board/a dir/z.msg: converted (" + codes +
                           " codes)\n"
                           "mcidwex: board/link.ans: is a symbolic link, skipped\n"
                           "mcidwex: board/menus/main.asc: converted (" +
                           codes +
                           " codes)\n"
                           "mcidwex: board/menus/old.msg.bak: is a backup (it ends in .bak), "
                           "not taken\n"
                           "mcidwex: board/out: is a symbolic link, skipped\n"
                           "mcidwex: board/pipe.ans: is not a regular file, skipped\n"
                           "mcidwex: board/plain.ans: unchanged\n"
                           "mcidwex: board/text/a.ANS: converted (" +
                           codes +
                           " codes)\n"
                           "mcidwex: board/text/b.ans: converted (" +
                           codes +
                           " codes)\n"
                           "8 files: 4 converted (" +
                           std::to_string(4 * codes_in(kScreen)) +
                           " codes), 1 unchanged, 3 skipped, 0 failed\n");
    for (const char* f :
         {"board/text/b.ans", "board/text/a.ANS", "board/menus/main.asc", "board/a dir/z.msg"}) {
        EXPECT_EQ(dir.read(f), converted(kScreen)) << f;
        EXPECT_EQ(dir.read(std::string(f) + ".bak"), kScreen) << f;
    }
    EXPECT_EQ(dir.read("board/menus/old.msg.bak"), "an earlier run's backup @g");
    EXPECT_FALSE(dir.exists("board/menus/old.msg.bak.bak"));
    EXPECT_EQ(dir.read("outside/secret.ans"), kScreen);
    EXPECT_FALSE(dir.exists("outside/secret.ans.bak"));

    // Without -v the links and the FIFO found inside the tree are not worth a line; the
    // backups are no input, so a second run finds nothing to do.
    const CapturedRun again = run_captured({"-i", "-r", "board/"}, {.cwd = dir.path()});
    EXPECT_EQ(again.status.code, 0);
    EXPECT_EQ(again.err, "8 files: 0 converted (0 codes), 5 unchanged, 3 skipped, 0 failed\n");
}

// A start given as a link of another user (root runs): the walk follows it no more than -i
// follows such a name, and says so with the link's failure, also with -q; root's own link
// to the same board is followed.
TEST(LinuxTree, AStartThatIsAnotherUsersLinkFailsAndARootLinkIsFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "the link must belong to another user";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-i", "-r"}, {"-i", "-q", "-r"}, {"--check", "-r"}}) {
        TempDir dir;
        write_tree(dir);
        ASSERT_EQ(::symlink("board", (dir / "theirs").c_str()), 0);
        ASSERT_EQ(::lchown((dir / "theirs").c_str(), 65534, 65534), 0);
        const auto before = dir.snapshot();
        std::vector<std::string> args = options;
        args.push_back("theirs");
        const CapturedRun run = run_captured(args, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, 75) << run.err;
        EXPECT_NE(run.err.find("mcidwex: theirs: not following a symbolic link owned by"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(dir.snapshot(), before);
    }
    TempDir dir;
    write_tree(dir);
    ASSERT_EQ(::symlink("board", (dir / "ours").c_str()), 0);
    const CapturedRun run = run_captured({"-i", "-q", "-r", "ours"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(dir.read("board/text/b.ans"), converted(kScreen));
}

TEST(LinuxTree, WithStrictASkipInsideTheTreeFailsTheRun) {
    TempDir dir;
    write_tree(dir);
    const CapturedRun run =
        run_captured({"--check", "-q", "--strict", "-r", "board"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "mcidwex: board/link.ans: is a symbolic link, skipped\n"
              "mcidwex: board/out: is a symbolic link, skipped\n"
              "mcidwex: board/pipe.ans: is not a regular file, skipped\n");
}

struct FilterCase {
    std::vector<std::string> filters;
    std::vector<std::string> listed;  // the files --check finds to convert, in order
};

TEST(LinuxTree, ExtensionsAndGlobsChooseAmongTheFilesTheWalkFinds) {
    const std::vector<FilterCase> cases = {
        {{}, {"board/a dir/z.msg", "board/menus/main.asc", "board/text/a.ANS", "board/text/b.ans"}},
        {{"-e", "ans"}, {"board/text/a.ANS", "board/text/b.ans"}},
        {{"--ext=.ANS", "-e", "msg"},
         {"board/a dir/z.msg", "board/text/a.ANS", "board/text/b.ans"}},
        {{"-g", "*.asc"}, {"board/menus/main.asc"}},
        {{"-g", "!*.asc"}, {"board/a dir/z.msg", "board/text/a.ANS", "board/text/b.ans"}},
        // The last glob that matches decides; globs heed case, as ripgrep's do.
        {{"-g", "*.a*", "-g", "!m*"}, {"board/text/b.ans"}},
        {{"-g", "!m*", "-g", "*.a*"}, {"board/menus/main.asc", "board/text/b.ans"}},
        // Both kinds must pass.
        {{"-e", "ans", "--glob=b*"}, {"board/text/b.ans"}},
    };
    TempDir dir;
    write_tree(dir);
    const auto before = full_snapshot(dir);
    for (const FilterCase& c : cases) {
        std::vector<std::string> args = {"--check", "-r"};
        args.insert(args.end(), c.filters.begin(), c.filters.end());
        args.push_back("board");
        const CapturedRun run = run_captured(args, {.cwd = dir.path()});
        std::string expected;
        for (const std::string& f : c.listed) {
            expected += f + ": " + std::to_string(codes_in(kScreen)) + " codes to convert\n";
        }
        EXPECT_EQ(run.out, expected) << ::testing::PrintToString(c.filters);
        EXPECT_EQ(run.status.code, 1) << ::testing::PrintToString(c.filters);
    }
    EXPECT_EQ(without_access_times(full_snapshot(dir)), without_access_times(before));
}

TEST(LinuxTree, ANameGivenIsTakenAsGivenWhateverTheFilters) {
    TempDir dir;
    write_tree(dir);
    const CapturedRun run =
        run_captured({"--check", "-r", "-e", "ans", "board/a dir/z.msg"}, {.cwd = dir.path()});
    EXPECT_EQ(run.out,
              "board/a dir/z.msg: " + std::to_string(codes_in(kScreen)) + " codes to convert\n");
}

// One name reached again (the same name in the same directory) is taken once; another name
// of the same file (a hard link) is a file to convert of its own.
TEST(LinuxTree, ANameReachedAgainIsTakenOnceAndAnotherNameOfItsFileOnItsOwn) {
    TempDir dir;
    write_tree(dir);
    ASSERT_EQ(::link((dir / "board/text/b.ans").c_str(), (dir / "board/hard.ans").c_str()), 0);
    const CapturedRun run = run_captured(
        {"--check", "-r", "board/text/b.ans", "./board/text/b.ans", "board/text", "board"},
        {.cwd = dir.path()});
    const std::string line = ": " + std::to_string(codes_in(kScreen)) + " codes to convert\n";
    EXPECT_EQ(run.out, "board/text/b.ans" + line + "board/text/a.ANS" + line + "board/a dir/z.msg" +
                           line + "board/hard.ans" + line + "board/menus/main.asc" + line);
}

// Fresh copies of one board with a failure of each kind, skips and files to convert.
void write_mixed_board(const TempDir& dir) {
    ASSERT_EQ(::mkdir((dir / "board").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "board/sub").c_str(), 0755), 0);
    for (int i = 0; i < 120; ++i) {
        const std::string n = std::to_string(i);
        dir.write("board/s" + n + ".ans",
                  i % 4 == 0 ? screen_without_codes(i) : screen_with_codes(i, 1 + i % 30));
    }
    dir.write("board/s7.ans.bak", "an older backup");
    dir.write("board/prog.exe", std::string("MZ\0@g", 5));
    dir.write("board/sub/deep.ans", kScreen);
    ::symlink("s1.ans", (dir / "board/link.ans").c_str());
}

TEST(LinuxJobs, ManyJobsReportExactlyAsOneDoes) {
    const std::vector<std::vector<std::string>> runs = {
        {"-i", "-v"}, {"-i"}, {"--check", "-v"}, {"--check", "-q"}, {"-i", "-q", "--strict"}};
    for (const auto& mode : runs) {
        std::vector<CapturedRun> results;
        std::vector<std::map<std::string, std::string>> after;
        for (const char* jobs : {"1", "8"}) {
            TempDir dir;
            write_mixed_board(dir);
            std::vector<std::string> args = mode;
            args.insert(args.end(),
                        {"-j", jobs, "missing.ans", "board/sub", "-r", "board", "board/s7.ans"});
            results.push_back(run_captured(args, {.cwd = dir.path()}));
            after.push_back(dir.snapshot());
        }
        const std::string shown = ::testing::PrintToString(mode);
        EXPECT_EQ(results[1].out, results[0].out) << shown;
        EXPECT_EQ(results[1].err, results[0].err) << shown;
        EXPECT_EQ(results[1].status.code, results[0].status.code) << shown;
        EXPECT_EQ(after[1], after[0]) << shown;
        EXPECT_EQ(results[0].status.code, 53) << shown << results[0].err;
    }
}

// A chain of `depth` directories named "d" below `top`, each opened from the one above (the
// path soon passes PATH_MAX), with a file of codes at the given levels.
void make_chain(const std::string& top, int depth, const std::map<int, std::string>& files) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= depth; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int below = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(below, 0);
        fd = below;
        if (const auto file = files.find(level); file != files.end()) {
            const int out =
                ::openat(fd, file->second.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(out, 0);
            ASSERT_EQ(::write(out, "@g x", 4), 4);
            ::close(out);
        }
    }
    ::close(fd);
}

// Removes such a chain one level at a time from the top (the temporary directory's removal
// goes by paths, which a chain this deep outgrows): the level below is moved up, the emptied
// one removed.
void remove_chain(const std::string& top) {
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (;;) {
        const int level = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (level < 0) break;
        for (const char* name : {"bottom.ans", "below.ans"}) ::unlinkat(level, name, 0);
        const bool more = ::renameat(level, "d", fd, "up") == 0;
        ::close(level);
        ASSERT_EQ(::unlinkat(fd, "d", AT_REMOVEDIR), 0);
        if (!more) break;
        ASSERT_EQ(::renameat(fd, "up", fd, "d"), 0);
    }
    ::close(fd);
}

// A tree nested far deeper than any board: the walk keeps no call per level, enters 4096
// levels below the start, fails the directory beyond with the reason and goes on to the
// summary.
TEST(LinuxTree, ADirectoryBeyondTheDeepestLevelFailsAndTheRunGoesOn) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "deep").c_str(), 0755), 0);
    dir.write("deep/top.ans", "@g top");
    make_chain(dir / "deep", 6000, {{4096, "bottom.ans"}, {5000, "below.ans"}});
    std::string level_4096 = "deep";
    for (int i = 0; i < 4096; ++i) level_4096 += "/d";
    const CapturedRun run = run_captured({"--check", "-r", "deep"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 75);
    EXPECT_TRUE(run.out ==
                level_4096 + "/bottom.ans: 1 code to convert\ndeep/top.ans: 1 code to convert\n");
    EXPECT_TRUE(run.err ==
                "mcidwex: " + level_4096 +
                    "/d/: lies more than 4096 directories below the start, not "
                    "entered\n"
                    "3 files: 2 to convert (2 codes), 0 unchanged, 0 skipped, 1 failed\n");
    remove_chain(dir / "deep");
}

// More directories than the descriptor limit allows open at once: the walk keeps only a few
// open and opens the others again when their files' turn comes.
TEST(LinuxTree, MoreDirectoriesThanOpenDescriptorsAllConvert) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "board").c_str(), 0755), 0);
    constexpr int kDirectories = 600;
    for (int i = 0; i < kDirectories; ++i) {
        const std::string sub = "board/" + std::to_string(i);
        ASSERT_EQ(::mkdir((dir / sub).c_str(), 0755), 0);
        dir.write(sub + "/a.ans", kScreen);
    }
    const CapturedRun run =
        run_captured({"-i", "-r", "-j", "4", "board"},
                     {.cwd = dir.path(), .wrapper = {"prlimit", "--nofile=64", "--"}});
    EXPECT_EQ(run.status.code, 0) << run.err.substr(0, 300);
    EXPECT_EQ(run.err, std::to_string(kDirectories) + " files: " + std::to_string(kDirectories) +
                           " converted (" + std::to_string(kDirectories * codes_in(kScreen)) +
                           " codes), 0 unchanged, 0 skipped, 0 failed\n");
    for (int i = 0; i < kDirectories; ++i) {
        const std::string sub = "board/" + std::to_string(i);
        ASSERT_EQ(dir.read(sub + "/a.ans"), converted(kScreen)) << sub;
    }
}

// A directory on another file system is named under -v by each mode that walks, and by
// none without it.
TEST(LinuxTree, ADirectoryOnAnotherFileSystemIsNamedUnderVerbose) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "board").c_str(), 0755), 0);
    dir.write("board/plain.ans", screen_without_codes(1));
    ASSERT_EQ(::mkdir((dir / "board/disk").c_str(), 0755), 0);
    const TmpfsMount disk(dir / "board/disk", 64 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why_not();
    dir.write("board/disk/a.ans", kScreen);
    const std::string note = "mcidwex: board/disk/: is on another file system, not entered\n";
    for (const char* mode : {"-i", "--check", "--restore"}) {
        for (const bool verbose : {true, false}) {
            std::vector<std::string> args = {mode, "-r", "board"};
            if (verbose) args.insert(args.begin() + 1, "-v");
            const CapturedRun run = run_captured(args, {.cwd = dir.path()});
            EXPECT_EQ(run.err.find(note) != std::string::npos, verbose)
                << mode << " " << verbose << "\n"
                << run.err;
        }
    }
    EXPECT_EQ(dir.read("board/disk/a.ans"), kScreen);
}

}  // namespace
}  // namespace mcidwex::testing
