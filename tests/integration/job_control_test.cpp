// A run as a shell's job: Ctrl-Z gives the terminal back, fg takes it again and redraws, and a
// job sent on in the background finishes without stopping again.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/integration/terminal_checks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_run.h"

namespace mcidwex::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kStopKey[] = "\x1a";  // Ctrl-Z
const std::string kBanner = std::string(27, ' ') + "MCI Dwex - Version 0.50ß";

TEST(JobControl, CtrlZGivesTheTerminalBackAndFgRedrawsTheScreen) {
    TempDir dir;
    HeldInput input(dir / "fifo");
    TerminalRun t({"fifo", "out.ans"}, {.cwd = dir.path()}, 25, 80, {.session = Session::Shell});
    input.write("@g");
    ASSERT_TRUE(t.wait_for_text(6, "Converted: 1"));
    t.type(kStopKey);
    ASSERT_TRUE(t.wait_for_job_stop());
    ASSERT_TRUE(t.wait_for_text(8, "Stopped"));
    expect_restored(t);

    t.fg();
    ASSERT_TRUE(t.wait_until([&] { return t.row_text(8).empty() && t.row_text(1) == kBanner; }));
    EXPECT_FALSE(t.cursor_visible());
    EXPECT_FALSE(t.echo_enabled());
    EXPECT_TRUE(t.row_text(5).starts_with("   Converting: FIFO from"));

    input.write("@F");
    input.close();
    EXPECT_EQ(t.wait_for_exit().code, 0);
    EXPECT_EQ(dir.read("out.ans"), "%AB%AD");
    EXPECT_EQ(t.row_text(6),
              "    Output to: OUT.ANS" + std::string(17, ' ') + "MCI Codes Converted: 2");
    expect_restored(t);
}

TEST(JobControl, AJobContinuedInTheBackgroundEndsWithoutStoppingAgain) {
    for (const bool killed : {false, true}) {
        TempDir dir;
        HeldInput input(dir / "fifo");
        TerminalRun t({"fifo", "out.ans"}, {.cwd = dir.path()}, 25, 80,
                      {.session = Session::Shell});
        input.write("@g");
        ASSERT_TRUE(t.wait_for_text(6, "Converted: 1"));
        t.type(kStopKey);
        ASSERT_TRUE(t.wait_for_job_stop());
        if (killed) {
            t.kill_job();
        } else {
            t.bg();
            input.write("@F");
            input.close();
        }
        // A job that stops again on its way out (SIGTTOU) never ends: the guard kills it.
        const ExitStatus status = t.wait_for_exit(30s);
        if (killed) {
            EXPECT_EQ(status.signal, SIGTERM);
            EXPECT_EQ(dir.read("out.ans"), "%AB");
        } else {
            EXPECT_EQ(status.code, 0);
            EXPECT_EQ(dir.read("out.ans"), "%AB%AD");
        }
        // In the background the run leaves the shell's screen alone.
        EXPECT_EQ(t.row_text(9), "$") << (killed ? "kill %1" : "bg");
        expect_restored(t);
    }
}

}  // namespace
}  // namespace mcidwex::testing
