// Ctrl-C in a run of many files while one is in progress: the run is held by the
// fault-injection library at a call of that file's replacement while the keys are pressed, so
// the presses land in the file's work on every machine, however fast it converts.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/fault_injection/fault_run.h"
#include "tests/support/fault_injection/held_call.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_run.h"

namespace mcidwex::testing {
namespace {

// A large file, then small ones, one at a time.
struct LargeFileFirst {
    static constexpr int kSmallFiles = 20;
    TempDir dir;
    std::string large = screen_with_codes(1, 2'000'000);  // about 100 MiB
    std::string small = screen_with_codes(2, 100);
    std::vector<std::string> args = {"-i", "-j", "1", "large.ans"};

    LargeFileFirst() {
        dir.write("large.ans", large);
        for (int i = 0; i < kSmallFiles; ++i) {
            args.push_back("small" + std::to_string(i) + ".ans");
            dir.write(args.back(), small);
        }
    }
    bool small_file_left_as_it_was() const {
        for (int i = 0; i < kSmallFiles; ++i) {
            const std::string name = "small" + std::to_string(i) + ".ans";
            if (dir.read(name) == small && !dir.exists(name + ".bak")) return true;
        }
        return false;
    }
};

// Where the large file's work is held while the keys are pressed.
struct PressCase {
    int presses;
    std::string held_at;
};

TEST(LinuxSignals, CtrlCLetsTheFileInProgressFinishAndASecondPressAbandonsIt) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    const std::vector<PressCase> cases = {
        // Once its conversion is written, right before the commit gives the replacement the
        // file's access list (the run's first fgetxattr): the file still finishes.
        {1, "fgetxattr"},
        // At the conversion's first write, with most of the file still to convert: the
        // conversion stops at its next block.
        {2, "write"},
        // Once its conversion is written, right before the commit: nothing of the file is
        // changed yet, and it is left as it was.
        {2, "fgetxattr"},
    };
    for (const auto& [presses, held_at] : cases) {
        LargeFileFirst board;
        HeldCall held(held_at);
        TerminalRun run(board.args, held.options({.cwd = board.dir.path()}), 25, 140);
        ASSERT_TRUE(run.wait_until([&] { return held.reached(); }, std::chrono::minutes(5)))
            << presses << " presses: the run was never held";
        ASSERT_TRUE(run.wait_until([&] {
            return run.row_text(1).find(": large.ans") != std::string::npos;
        })) << run.row_text(1);
        ASSERT_TRUE(run.type_signal_key("\x03", SIGINT));
        // The first press is acknowledged at once, while the file is still in progress.
        ASSERT_TRUE(run.wait_until([&] {
            return run.raw_output().find("stopping after the files in progress") !=
                   std::string::npos;
        })) << run.row_text(1);
        if (presses == 2) {
            ASSERT_TRUE(run.type_signal_key("\x03", SIGINT));
        }
        held.release();
        const ExitStatus status = run.wait_for_exit(std::chrono::minutes(5));
        EXPECT_EQ(status.signal, SIGINT) << presses << " presses, exit code " << status.code;
        // Compared as booleans: a failure would otherwise print two 100 MiB texts.
        const std::string now = board.dir.read("large.ans");
        if (presses == 1) {
            EXPECT_TRUE(now == converted(board.large))
                << "large.ans holds " << now.size() << " bytes, not its conversion";
            EXPECT_TRUE(board.dir.read("large.ans.bak") == board.large);
        } else {
            EXPECT_TRUE(now == board.large)
                << "large.ans holds " << now.size() << " bytes, not the original";
            EXPECT_FALSE(board.dir.exists("large.ans.bak"));
        }
        EXPECT_TRUE(board.small_file_left_as_it_was()) << presses << " presses";
        const std::string summary = std::to_string(LargeFileFirst::kSmallFiles + 1) + " files: ";
        const std::string line = run.last_line_sent(summary);
        EXPECT_NE(line.find(" not reached"), std::string::npos) << line;
        // The file cut short by the second press is counted as such.
        EXPECT_EQ(line.find("1 interrupted, left as it was") != std::string::npos, presses == 2)
            << line;
    }
}

}  // namespace
}  // namespace mcidwex::testing
