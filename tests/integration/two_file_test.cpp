// Two-file mode onto outputs that are not plain new files: an older longer file, a FIFO,
// standard output itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/integration/refusal_checks.h"
#include "tests/integration/transcripts.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

using namespace std::chrono_literals;

// Puts the program in front of outputs it has to cut, wait for or refuse. start() hands back the
// process id while the program runs, so a test can hold it at one end of a FIFO, look at the
// files, and then collect it with waitpid(). The refusal test needs no such overlap and uses
// run_captured() with a shell that redirects standard output first.
pid_t start(const TempDir& dir, const std::vector<std::string>& args) {
    return start_program(args, {.cwd = dir.path()});
}

// Polls at 10 ms steps, 6000 times, so a condition that stays false gives a failed check after
// about a minute instead of a hang.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 6000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(TwoFileOutput, AnOlderOutputIsCutBeforeTheConversionStarts) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0644), 0);
    dir.write("out.ans", std::string(4096, 'x'));
    const pid_t pid = start(dir, {"in.fifo", "out.ans"});
    // Opening a FIFO for writing blocks until a reader has it open, so the program must be started
    // before; once this returns, the input has been opened.
    const int writer = ::open((dir / "in.fifo").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "@g", 2), 2);
    // The input is still open: even a SIGKILL now must leave no byte of the older file.
    EXPECT_TRUE(eventually([&] { return dir.read("out.ans").size() < 4096; }));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(writer);
    EXPECT_EQ(dir.read("out.ans").find('x'), std::string::npos);
}

TEST(TwoFileOutput, AFifoOutputWaitsForItsReaderAndItsLeavingIsAnError) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "out.fifo").c_str(), 0644), 0);
    // 4 MiB is far more than a pipe holds by default, so the program is still writing when the
    // reader leaves.
    dir.write("in.ans", std::string(4 << 20, '@'));
    int raw = 0;
    const pid_t pid = start(dir, {"in.ans", "out.fifo"});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), 0) << "ended before the FIFO had a reader";
    const int reader = ::open((dir / "out.fifo").c_str(), O_RDONLY);
    char some[64];
    EXPECT_GT(::read(reader, some, sizeof some), 0);
    ::close(reader);
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    // Dying from SIGPIPE would fail here: the run has to notice the failed write and exit by
    // itself with an error.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_NE(WEXITSTATUS(raw), 0);
    EXPECT_EQ(dir.read("in.ans"), std::string(4 << 20, '@'));
}

TEST(TwoFileOutput, StandardOutputOntoEitherFileIsRefused) {
    struct Case {
        std::string redirection;
        std::string output_after;  // "> out.ans" is cut by the shell before the run
    };
    for (const Case& c : {Case{">> in.ans", "older output"}, Case{">> out.ans", "older output"},
                          Case{"> out.ans", ""}}) {
        TempDir dir;
        dir.write("in.ans", "@g");
        dir.write("out.ans", "older output");
        // The shell takes the first word after its script as $0, here the program, and the rest as
        // $@.
        const CapturedRun run = run_captured(
            {"in.ans", "out.ans"},
            {.cwd = dir.path(), .wrapper = {"sh", "-c", "exec \"$0\" \"$@\" " + c.redirection}});
        EXPECT_EQ(run.status.code, 55) << c.redirection;
        // The whole screen text goes to standard error instead.
        EXPECT_EQ(run.err.rfind(kBanner + "   Converting: IN.ANS from", 0), 0u) << run.err;
        EXPECT_TRUE(ends_with_report(run.err, "File already open")) << run.err;
        const std::map<std::string, std::string> after = {{"in.ans", "@g"},
                                                          {"out.ans", c.output_after}};
        EXPECT_EQ(dir.snapshot(), after) << c.redirection;
    }
}

}  // namespace
}  // namespace mcidwex::testing
