// How signals end a run on a terminal: the break key handed back after the run, every other
// ending signal acted on at once, and the terminal restored however the run ends, also when
// the terminal stalls.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "tests/integration/terminal_checks.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_run.h"

namespace mcidwex::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kStopOutput[] = "\x13";   // Ctrl-S
constexpr char kStartOutput[] = "\x11";  // Ctrl-Q

struct BreakKey {
    const char* key;
    int signal_number;
};

constexpr BreakKey kBreakKeys[] = {{"\x03", SIGINT}, {"\x1c", SIGQUIT}};

TEST(TerminalSignals, TheBreakKeyIsHandedBackOnceTheRunIsOver) {
    for (const BreakKey& key : kBreakKeys) {
        TempDir dir;
        HeldInput input(dir / "fifo");
        TerminalRun t({"fifo", "out.ans"}, {.cwd = dir.path()});
        input.write("@g");
        ASSERT_TRUE(t.wait_for_text(6, "Converted: 1"));
        t.type(key.key);
        std::this_thread::sleep_for(200ms);
        input.write("@F");
        input.close();
        const ExitStatus status = t.wait_for_exit();
        EXPECT_EQ(status.signal, key.signal_number) << key.key;
        EXPECT_EQ(dir.read("out.ans"), "%AB%AD");
        EXPECT_TRUE(t.wait_for_text(6, "Converted: 2"));
        expect_restored(t);
    }
}

TEST(TerminalSignals, ASecondBreakKeyEndsTheRun) {
    for (const BreakKey& key : kBreakKeys) {
        TempDir dir;
        HeldInput input(dir / "fifo");
        TerminalRun t({"fifo", "out.ans"}, {.cwd = dir.path()});
        input.write("abc@g@F");
        ASSERT_TRUE(t.wait_for_text(6, "Converted: 2"));
        t.type(key.key);
        std::this_thread::sleep_for(100ms);
        t.type(key.key);
        const ExitStatus status = t.wait_for_exit();
        EXPECT_EQ(status.signal, key.signal_number) << key.key;
        EXPECT_EQ(dir.read("out.ans"), "abc%AB%AD");
        expect_restored(t);
        EXPECT_EQ(t.cursor_row(), 7);
    }
}

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGXCPU, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2};

TEST(TerminalSignals, EndingSignalsEndTheRunWithTheTerminalRestored) {
    for (int signal_number : kEndingSignals) {
        TempDir dir;
        HeldInput input(dir / "fifo");
        TerminalRun t({"fifo", "out.ans"}, {.cwd = dir.path()});
        input.write("abc@g@F");
        ASSERT_TRUE(t.wait_for_text(6, "Converted: 2"));
        t.send_signal(signal_number);
        const ExitStatus status = t.wait_for_exit();
        EXPECT_EQ(status.signal, signal_number) << strsignal(signal_number);
        EXPECT_EQ(dir.read("out.ans"), "abc%AB%AD");
        expect_restored(t);
        EXPECT_EQ(t.cursor_row(), 7);
    }
}

TEST(TerminalSignals, TerminationInOneFileModeLeavesTheFileAsItWas) {
    TempDir dir;
    std::string original;
    // Twenty million codes: the run is still converting when the signal comes.
    for (int i = 0; i < 1'000'000; ++i) original += "@g@F@!@h@c@d@7@4@2@l@1@a@m@j@8@P@N@J@n@Z";
    dir.write("menu.ans", original);
    TerminalRun t({"menu.ans"}, {.cwd = dir.path()});
    ASSERT_TRUE(t.wait_for_text(7, "Converted:"));
    t.send_signal(SIGTERM);
    const ExitStatus status = t.wait_for_exit(60s);
    EXPECT_EQ(status.signal, SIGTERM);
    EXPECT_TRUE(dir.read("menu.ans") == original);
    EXPECT_EQ(dir.snapshot().size(), 1u);
    expect_restored(t);
}

// Closing a terminal window sends SIGHUP twice; the second comes while the run unwinds, here
// held up by a terminal stopped with Ctrl-S.
TEST(TerminalSignals, ARepeatWhileTheRunEndsStillRestoresTheTerminal) {
    for (int signal_number : {SIGHUP, SIGTERM}) {
        TempDir dir;
        HeldInput input(dir / "fifo");
        TerminalRun t({"fifo", "out.ans"}, {.cwd = dir.path()});
        input.write("abc@g@F");
        ASSERT_TRUE(t.wait_for_text(6, "Converted: 2"));
        t.type(kStopOutput);
        t.send_signal(signal_number);
        std::this_thread::sleep_for(150ms);
        t.send_signal(signal_number);
        std::this_thread::sleep_for(150ms);
        t.type(kStartOutput);
        const ExitStatus status = t.wait_for_exit();
        EXPECT_EQ(status.signal, signal_number) << strsignal(signal_number);
        EXPECT_EQ(dir.read("out.ans"), "abc%AB%AD");
        expect_restored(t);
    }
}

// The terminal stays stopped to the end: the run gives up its last screen after a short
// while, so the process still ends, with echo back on.
TEST(TerminalSignals, AStoppedTerminalDoesNotKeepATerminatedRunAlive) {
    TempDir dir;
    HeldInput input(dir / "fifo");
    TerminalRun t({"fifo", "out.ans"}, {.cwd = dir.path()});
    input.write("@g");
    ASSERT_TRUE(t.wait_for_text(6, "Converted: 1"));
    t.type(kStopOutput);
    std::string more;
    for (int i = 0; i < 100'000; ++i) more += "@F";
    input.write(more);
    std::this_thread::sleep_for(200ms);
    t.send_signal(SIGTERM);
    input.close();
    const ExitStatus status = t.wait_for_exit();
    EXPECT_EQ(status.signal, SIGTERM);
    EXPECT_TRUE(t.echo_enabled());
}

// A terminal left non-blocking by another program, stopped with Ctrl-S while the run ends:
// the run waits, and the final screen is whole once output goes on.
TEST(TerminalSignals, ANonBlockingTerminalLosesNoByte) {
    TempDir dir;
    HeldInput input(dir / "fifo");
    TerminalRun t({"fifo", "out.ans"}, {.cwd = dir.path()}, 25, 80, {.non_blocking = true});
    input.write("@g");
    ASSERT_TRUE(t.wait_for_text(6, "Converted: 1"));
    t.type(kStopOutput);
    std::string more;
    for (int i = 0; i < 1000; ++i) more += "@F";
    input.write(more);
    input.close();
    std::this_thread::sleep_for(300ms);
    t.type(kStartOutput);
    const ExitStatus status = t.wait_for_exit();
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(t.row_text(6),
              "    Output to: OUT.ANS" + std::string(17, ' ') + "MCI Codes Converted: 1001");
    expect_restored(t);
}

}  // namespace
}  // namespace mcidwex::testing
