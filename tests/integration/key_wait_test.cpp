// The key wait after a fatal-error report: one key press ends it with all of its bytes read, so
// nothing of the key reaches the shell; the break key ends it too.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <memory>
#include <vector>

#include "tests/integration/terminal_checks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_run.h"

namespace mcidwex::testing {
namespace {

struct Key {
    const char* name;
    const char* bytes;
};

constexpr Key kKeys[] = {
    {"F1", "\x1bOP"},
    {"F1 on the Linux console", "\x1b[[A"},
    {"F5", "\x1b[15~"},
    {"cursor up", "\x1b[A"},
    {"Ctrl-cursor up", "\x1b[1;5A"},
    {"Alt-x", "\x1bx"},
    {"a two-byte character", "é"},
    {"a three-byte character", "€"},
    {"a four-byte character", "😀"},
    {"a plain key", "k"},
};

// Every run waits at its prompt at the same time, so the table takes one pause.
TEST(KeyWait, OneKeyPressIsReadWhole) {
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::unique_ptr<TerminalRun>> runs;
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        dirs.push_back(std::make_unique<TempDir>());
        runs.push_back(std::make_unique<TerminalRun>(std::vector<std::string>{"nosuch", "out"},
                                                     RunOptions{.cwd = dirs.back()->path()}));
    }
    for (auto& run : runs) ASSERT_TRUE(run->wait_for_text(10, "Hit any key to return to system"));
    for (auto& run : runs) ASSERT_TRUE(run->wait_until_reading_keys());
    for (std::size_t i = 0; i < std::size(kKeys); ++i) runs[i]->type(kKeys[i].bytes);
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        TerminalRun& t = *runs[i];
        EXPECT_EQ(t.wait_for_exit().code, 53) << kKeys[i].name;
        EXPECT_EQ(t.unread_input(), "") << kKeys[i].name;
        expect_restored(t);
    }
}

TEST(KeyWait, TheBreakKeyAnswersThePromptAndEndsTheProcess) {
    TempDir dir;
    TerminalRun t({"nosuch", "out"}, {.cwd = dir.path()});
    ASSERT_TRUE(t.wait_for_text(10, "Hit any key to return to system"));
    answer_prompt(t, "\x03");
    EXPECT_EQ(t.wait_for_exit().signal, SIGINT);
    EXPECT_EQ(t.cursor_row(), 11);
    expect_restored(t);
}

TEST(KeyWait, ANonBlockingTerminalStillWaitsForTheKey) {
    TempDir dir;
    TerminalRun t({"nosuch", "out"}, {.cwd = dir.path()}, 25, 80, {.non_blocking = true});
    ASSERT_TRUE(t.wait_for_text(10, "Hit any key to return to system"));
    ASSERT_TRUE(t.wait_until_reading_keys());
    EXPECT_EQ(::waitpid(t.pid(), nullptr, WNOHANG), 0) << "ended without a key";
    answer_prompt(t);
    EXPECT_EQ(t.wait_for_exit().code, 53);
    expect_restored(t);
}

}  // namespace
}  // namespace mcidwex::testing
