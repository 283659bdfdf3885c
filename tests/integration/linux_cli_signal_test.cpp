// Signals during -i: SIGKILL at any moment never leaves a file incomplete, and Ctrl-C, SIGTERM
// or SIGHUP end a run of many files after the current one, by that signal (a file held in
// progress at a chosen call: file_in_progress_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_run.h"

namespace mcidwex::testing {
namespace {

namespace fs = std::filesystem;

void remove_all_entries(const TempDir& dir) {
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
}

// About 30 MiB; under the thread sanitizer, which converts some ten times slower, a tenth of
// it spans a run as long, and the 31 runs still fit in the test's time on two cores.
#ifdef MCIDWEX_THREAD_SANITIZED
constexpr std::size_t kSigkillLines = 60000;
#else
constexpr std::size_t kSigkillLines = 600000;
#endif

TEST(LinuxSignals, SigkillAtAnyMomentLeavesTheFileWholeAndTheBackupComplete) {
    const std::string original = screen_with_codes(1, kSigkillLines);
    const std::string result = converted(original);
    TempDir dir;

    // One undisturbed run tells how long a run takes, only to spread the kills over it.
    dir.write("big.ans", original);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(start_program({"-i", "big.ans"}, {.cwd = dir.path()})).code, 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(dir.read("big.ans"), result);

    std::mt19937 random(20261224);
    std::uniform_int_distribution<long> moment(0, took.count() * 5 / 4);
    int ended_converted = 0;
    for (int round = 0; round < 30; ++round) {
        remove_all_entries(dir);
        dir.write("big.ans", original);
        const pid_t pid = start_program({"-i", "big.ans"}, {.cwd = dir.path()});
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(pid, SIGKILL);
        wait_for(pid);

        const std::string now = dir.read("big.ans");
        const bool is_converted = now == result;
        ASSERT_TRUE(is_converted || now == original)
            << "round " << round << ": big.ans holds " << now.size() << " bytes";
        if (is_converted || dir.exists("big.ans.bak")) {
            ASSERT_TRUE(dir.read("big.ans.bak") == original) << "round " << round;
        }
        ended_converted += is_converted;
    }
    RecordProperty("rounds_that_ended_converted", ended_converted);
}

struct StopCase {
    std::string how;
    int signal_number;
};

// A run long enough to be stopped in the middle: many files, each converted in a moment.
TEST(LinuxSignals, CtrlCSigtermAndSighupStopAfterTheCurrentFileAndEndByTheSignal) {
#ifdef MCIDWEX_THREAD_SANITIZED
    GTEST_SKIP() << "the thread sanitizer holds a signal back until its runtime sees fit, and "
                    "now and then one that comes while the jobs run never reaches the program's "
                    "handler; the normal and address-sanitizer builds run this test";
#endif
    constexpr int kFiles = 1500;
    const std::string original = screen_with_codes(2, 1500);  // about 75 KiB
    const std::vector<StopCase> cases = {
        {"Ctrl-C", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (const StopCase& c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"-i"};
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "screen" + std::to_string(i) + ".ans";
            dir.write(name, original);
            args.push_back(name);
        }
        TerminalRun run(args, {.cwd = dir.path()}, 25, 100);
        // The progress line shows the run under way.
        ASSERT_TRUE(run.wait_until([&] {
            return run.row_text(1).find(" converted: ") != std::string::npos;
        })) << c.how
            << ": " << run.row_text(1);
        if (c.signal_number == SIGINT) {
            ASSERT_TRUE(run.type_signal_key("\x03", SIGINT));
        } else {
            run.send_signal(c.signal_number);
        }
        const ExitStatus status = run.wait_for_exit();
        EXPECT_EQ(status.signal, c.signal_number) << c.how << ", exit code " << status.code;

        int converted_files = 0;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "screen" + std::to_string(i) + ".ans";
            const std::string now = dir.read(name);
            if (now == original) {
                EXPECT_FALSE(dir.exists(name + ".bak")) << c.how << ": " << name;
            } else {
                ASSERT_EQ(now, converted(original)) << c.how << ": " << name;
                ASSERT_EQ(dir.read(name + ".bak"), original) << c.how << ": " << name;
                ++converted_files;
            }
        }
        EXPECT_LT(converted_files, kFiles) << c.how;
        EXPECT_EQ(dir.snapshot().size(), static_cast<std::size_t>(kFiles + converted_files))
            << c.how << ": no new file is left behind";
        // The summary line replaces the progress line and stays; it may wrap on the terminal,
        // so its words are looked for in what was sent.
        const std::string summary =
            std::to_string(kFiles) + " files: " + std::to_string(converted_files) + " converted (";
        EXPECT_EQ(run.row_text(1).rfind(summary, 0), 0u) << c.how << ": " << run.row_text(1);
        const std::string line = run.last_line_sent(summary);
        EXPECT_NE(line.find(" not reached"), std::string::npos) << c.how << ": " << line;
        EXPECT_EQ(run.cursor_row(), 2 + static_cast<int>(line.size() - 1) / 100) << c.how;
    }
}

}  // namespace
}  // namespace mcidwex::testing
