// -j: a system that refuses more threads (a task limit) does not end the run: it goes on with
// the threads it has, at least the one that started it, and prints what a -j 1 run prints;
// a low descriptor limit bounds the jobs started, so that no file fails for want of one, and a
// limit met is told in the system's words.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex::testing {
namespace {

// A user of its own: the task limit counts every thread of the user, and no other test runs
// as this one.
constexpr int kLimitedUser = 65531;

TEST(LinuxJobs, ThreadsTheSystemRefusesLeaveTheWorkToThoseStarted) {
    if (!can_drop_privileges()) {
        GTEST_SKIP() << "a task limit binds only a user who is not root, and only root can "
                        "start a run as another user: "
                     << why_privileges_cannot_be_dropped();
    }
    for (const char* tasks : {"1", "3"}) {
        SCOPED_TRACE(tasks);
        TempDir dir;
        ASSERT_EQ(::chown(dir.path().c_str(), kLimitedUser, kLimitedUser), 0);
        for (int i = 0; i < 12; ++i) {
            const std::string name = "f" + std::to_string(i) + ".ans";
            dir.write(name, screen_with_codes(i));
            ASSERT_EQ(::chown((dir / name).c_str(), kLimitedUser, kLimitedUser), 0);
        }
        dir.write("f5.ans", std::string("binary\0text", 11));
        ASSERT_EQ(::chown((dir / "f5.ans").c_str(), kLimitedUser, kLimitedUser), 0);
        std::vector<std::string> args = {"-i", "-v", "-j", "200"};
        for (int i = 0; i < 12; ++i) args.push_back("f" + std::to_string(i) + ".ans");
        const CapturedRun run =
            run_captured(args, {.cwd = dir.path(),
                                // A sanitizer's leak check at the end needs a thread of its
                                // own, which the limit refuses too.
                                .env = {{"ASAN_OPTIONS", "detect_leaks=0"}},
                                .uid = kLimitedUser,
                                .wrapper = {"prlimit", std::string("--nproc=") + tasks, "--"}});
        EXPECT_EQ(run.status.code, 0) << run.err;
        for (int i = 0; i < 12; ++i) {
            const std::string name = "f" + std::to_string(i) + ".ans";
            if (i == 5) continue;
            EXPECT_EQ(dir.read(name), converted(screen_with_codes(i))) << name;
        }
        TempDir again;
        for (int i = 0; i < 12; ++i) {
            again.write("f" + std::to_string(i) + ".ans", screen_with_codes(i));
        }
        again.write("f5.ans", std::string("binary\0text", 11));
        args[3] = "1";
        EXPECT_EQ(run.err, run_captured(args, {.cwd = again.path()}).err);
    }
}

// A board of 40 directories of two screens each.
void write_board(const TempDir& dir) {
    ASSERT_EQ(::mkdir((dir / "board").c_str(), 0755), 0);
    for (int d = 0; d < 40; ++d) {
        const std::string sub = "board/d" + std::to_string(d);
        ASSERT_EQ(::mkdir((dir / sub).c_str(), 0755), 0);
        for (const char* name : {"/a.ans", "/b.ans"}) dir.write(sub + name, screen_with_codes(d));
    }
}

TEST(LinuxJobs, UnderALowDescriptorLimitManyJobsFailNoFile) {
    std::vector<std::string> named = {"-i", "-j", "16"};
    for (int d = 0; d < 40; ++d) named.push_back("board/d" + std::to_string(d) + "/a.ans");
    const std::vector<std::string> limits[] = {
        {"prlimit", "--nofile=16", "--"},
        // As many left free, the rest taken by descriptors a shell hands down.
        {"bash", "-c",
         "for fd in $(seq 3 50); do eval \"exec $fd</dev/null\"; done; "
         "exec prlimit --nofile=64 -- \"$@\"",
         "bash"},
    };
    for (const std::vector<std::string>& limit : limits) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"-i", "-r", "-j", "8", "board"},
                 {"--check", "-v", "-r", "-j", "8", "board"},
                 {"--restore", "-r", "-j", "8", "board"},
                 named,
             }) {
            SCOPED_TRACE(::testing::PrintToString(limit) + " " + ::testing::PrintToString(args));
            TempDir limited;
            TempDir free;
            write_board(limited);
            write_board(free);
            if (args[0] == "--restore") {
                for (const TempDir* dir : {&limited, &free}) {
                    ASSERT_EQ(
                        run_captured({"-i", "-q", "-r", "board"}, {.cwd = dir->path()}).status.code,
                        0);
                }
            }
            const CapturedRun run = run_captured(args, {.cwd = limited.path(), .wrapper = limit});
            std::vector<std::string> one_job = args;
            one_job[std::find(args.begin(), args.end(), "-j") - args.begin() + 1] = "1";
            const CapturedRun alone = run_captured(one_job, {.cwd = free.path()});
            EXPECT_EQ(run.err, alone.err);
            EXPECT_EQ(run.out, alone.out);
            EXPECT_EQ(run.status.code, alone.status.code);
            EXPECT_NE(run.err.find(" 0 failed\n"), std::string::npos) << run.err;
            EXPECT_EQ(limited.snapshot(), free.snapshot());
        }
    }
}

TEST(LinuxJobs, ADescriptorLimitMetIsToldInTheSystemsWords) {
#ifdef MCIDWEX_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime holds descriptors of its own";
#endif
    TempDir dir;
    dir.write("one.ans", screen_with_codes(1));
    // Standard input, output and error, and room for two more (what the loader needs): the
    // file's directory and the file, but not the new file.
    const CapturedRun run = run_captured(
        {"-i", "one.ans"}, {.cwd = dir.path(), .wrapper = {"prlimit", "--nofile=5", "--"}});
    EXPECT_EQ(run.status.code, 75);
    EXPECT_EQ(run.err,
              "mcidwex: one.ans: Too many open files\n"
              "1 file: 0 converted (0 codes), 0 unchanged, 0 skipped, 1 failed\n");
    EXPECT_EQ(dir.read("one.ans"), screen_with_codes(1));
}

}  // namespace
}  // namespace mcidwex::testing
