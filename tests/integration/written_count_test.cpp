// The count of converted codes that a run shows never runs ahead of its output: a code is
// counted once all of its bytes are written, also when the output fills part way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/integration/refusal_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex::testing {
namespace {

std::string last_progress_line(const std::string& transcript) {
    const std::size_t at = transcript.rfind("MCI Codes Converted:");
    if (at == std::string::npos) return "";
    return transcript.substr(at, transcript.find("\r\n", at) + 2 - at);
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) all += piece;
    return all;
}

TEST(WrittenCount, AnOutputThatTakesNothingShowsNoCount) {
    TempDir dir;
    dir.write("in.ans", repeated("@g", 200000));
    const CapturedRun run = run_captured({"in.ans", "/dev/full"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 61);
    EXPECT_TRUE(ends_with_report(run.out, "Disk full"));
    EXPECT_EQ(last_progress_line(run.out), "");
}

// "xy@g" becomes the five bytes "xy%AB", so a full disk stops the output inside a code.
TEST(WrittenCount, AFullDiskShowsTheCodesWrittenInFull) {
    TempDir dir;
    TmpfsMount disk(dir / "disk", 64 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why_not();
    dir.write("in.ans", repeated("xy@g", 100000));
    const CapturedRun run = run_captured({"in.ans", "disk/out.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status.code, 61);
    EXPECT_TRUE(ends_with_report(run.out, "Disk full"));
    const std::size_t written = dir.read("disk/out.ans").size();
    ASSERT_GT(written, 0u);
    ASSERT_NE(written % 5, 0u) << "the disk's size should stop the output inside a code";
    EXPECT_EQ(last_progress_line(run.out),
              "MCI Codes Converted: " + std::to_string(written / 5) + " \r\n");
}

// Codes written in full: each stands for its three bytes.
std::size_t codes_in(const std::string& output) {
    std::size_t codes = 0;
    for (std::size_t at = output.find('%'); at != std::string::npos && at + 3 <= output.size();
         at = output.find('%', at + 3)) {
        ++codes;
    }
    return codes;
}

// Waits until the file holds at least `bytes` bytes (0: until it exists), woken by each change
// in its directory; false when the process ended first or a generous time ran out.
bool wait_until_file_holds(const TempDir& dir, const std::string& name, std::size_t bytes,
                           pid_t pid) {
    const int changes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (changes < 0) return false;
    ::inotify_add_watch(changes, dir.path().c_str(), IN_CREATE | IN_MODIFY);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool held = false;
    for (;;) {
        struct stat st;
        if (::stat((dir / name).c_str(), &st) == 0 &&
            static_cast<std::size_t>(st.st_size) >= bytes) {
            held = true;
            break;
        }
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            break;
        }
        if (std::chrono::steady_clock::now() > give_up) break;
        // Woken by a change, and now and then to look whether the process is still there.
        pollfd pfd{changes, POLLIN, 0};
        if (::poll(&pfd, 1, 100) == 1) {
            char events[4096];
            while (::read(changes, events, sizeof events) > 0) {
            }
        }
    }
    ::close(changes);
    return held;
}

// Once SIGTERM has come, the output goes out in small pieces up to the next checkpoint: each
// piece's codes are counted too, whatever moment of the output the signal comes at (from
// before its first byte to near its end).
TEST(WrittenCount, ARunEndedBySigtermShowsTheCodesItsOutputHolds) {
    const std::string input = repeated("a @g b @a c\n", 2'500'000);
    constexpr std::size_t kOutputBytes = 2'500'000 * 14;
    for (std::size_t step = 0; step <= 10; ++step) {
        const std::size_t signal_at = step * (kOutputBytes / 12);
        TempDir dir;
        dir.write("in.ans", input);
        const int transcript =
            ::open((dir / "transcript").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(transcript, 0);
        const pid_t pid =
            start_program({"in.ans", "out.ans"}, {.cwd = dir.path()}, {.out = transcript});
        ::close(transcript);
        EXPECT_TRUE(wait_until_file_holds(dir, "out.ans", signal_at, pid)) << signal_at;
        ::kill(pid, SIGTERM);
        const ExitStatus status = wait_for(pid);
        EXPECT_TRUE(status.signal == SIGTERM || status.code == 0) << signal_at << " bytes";
        const std::size_t codes = codes_in(dir.read("out.ans"));
        EXPECT_EQ(last_progress_line(dir.read("transcript")),
                  codes == 0 ? "" : "MCI Codes Converted: " + std::to_string(codes) + " \r\n")
            << "SIGTERM once the output held " << signal_at << " bytes";
    }
}

}  // namespace
}  // namespace mcidwex::testing
