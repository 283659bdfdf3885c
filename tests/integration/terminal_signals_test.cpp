// How signals end a run on a terminal: the break key handed back after the run, every other
// ending signal acted on at once, and the terminal restored however the run ends, also when
// the terminal stalls.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/integration/terminal_checks.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_run.h"

namespace mcidwex::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kStopOutput[] = "\x13";   // Ctrl-S
constexpr char kStartOutput[] = "\x11";  // Ctrl-Q

// A run of two-file mode from a FIFO, and what comes during it.
struct SignalCase {
    std::string name;
    std::string first_input;
    std::string shown_first;        // on row 6 before anything is sent
    std::vector<std::string> keys;  // typed, each once the program has taken the one before
    int sent_signal = 0;            // sent instead of keys
    std::string later_input;        // once the keys are taken: the run goes on to its end
    int ends_by;
    std::string output;
};

std::vector<SignalCase> signal_cases() {
    std::vector<SignalCase> cases;
    for (const auto& [key, signal_number, name] :
         {std::tuple{"\x03", SIGINT, "CtrlC"}, std::tuple{"\x1c", SIGQUIT, "CtrlBackslash"}}) {
        // The run goes on undisturbed; the key is handed back once it is over.
        cases.push_back({.name = std::string(name) + "IsHandedBackOnceTheRunIsOver",
                         .first_input = "@g",
                         .shown_first = "Converted: 1",
                         .keys = {key},
                         .later_input = "@F",
                         .ends_by = signal_number,
                         .output = "%AB%AD"});
        cases.push_back({.name = "ASecond" + std::string(name) + "EndsTheRun",
                         .first_input = "abc@g@F",
                         .shown_first = "Converted: 2",
                         .keys = {key, key},
                         .ends_by = signal_number,
                         .output = "abc%AB%AD"});
    }
    for (int signal_number : {SIGTERM, SIGHUP, SIGXCPU, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2}) {
        cases.push_back({.name = std::string(sigabbrev_np(signal_number)) + "EndsTheRun",
                         .first_input = "abc@g@F",
                         .shown_first = "Converted: 2",
                         .sent_signal = signal_number,
                         .ends_by = signal_number,
                         .output = "abc%AB%AD"});
    }
    return cases;
}

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminalSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TerminalSignal, EndsTheProcessByItWithTheTerminalRestored) {
    const SignalCase& c = GetParam();
    TempDir dir;
    HeldInput input(dir / "fifo");
    TerminalRun t({"fifo", "out.ans"}, {.cwd = dir.path()});
    input.write(c.first_input);
    ASSERT_TRUE(t.wait_for_text(6, c.shown_first));
    if (c.sent_signal != 0) t.send_signal(c.sent_signal);
    // A key the program has not taken yet would be one signal with the next.
    for (const std::string& key : c.keys) ASSERT_TRUE(t.type_signal_key(key, c.ends_by));
    if (!c.later_input.empty()) {
        input.write(c.later_input);
        input.close();
    }
    const ExitStatus status = t.wait_for_exit();
    EXPECT_EQ(status.signal, c.ends_by);
    EXPECT_EQ(dir.read("out.ans"), c.output);
    if (!c.later_input.empty()) {
        EXPECT_TRUE(t.wait_for_text(6, "Converted: 2"));
    }
    expect_restored(t);
    EXPECT_EQ(t.cursor_row(), 7);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalSignal, ::testing::ValuesIn(signal_cases()),
                         [](const auto& test) { return test.param.name; });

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
        t.let_terminal_handle_typing();
        // The second is sent once the first is taken, so the two are not one.
        t.send_signal(signal_number);
        ASSERT_TRUE(wait_until_signal_taken(t.pid(), signal_number));
        t.send_signal(signal_number);
        ASSERT_TRUE(wait_until_signal_taken(t.pid(), signal_number));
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
    t.let_terminal_handle_typing();
    std::string more;
    for (int i = 0; i < 100'000; ++i) more += "@F";
    input.write(more);
    ASSERT_TRUE(t.wait_until_output_held());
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
    t.let_terminal_handle_typing();
    std::string more;
    for (int i = 0; i < 1000; ++i) more += "@F";
    input.write(more);
    input.close();
    ASSERT_TRUE(t.wait_until_output_held());
    t.type(kStartOutput);
    const ExitStatus status = t.wait_for_exit();
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(t.row_text(6),
              "    Output to: OUT.ANS" + std::string(17, ' ') + "MCI Codes Converted: 1001");
    expect_restored(t);
}

}  // namespace
}  // namespace mcidwex::testing
