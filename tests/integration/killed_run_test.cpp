// A run of -i killed by SIGKILL at the worst instant (right before each of its link, rename and
// unlink calls in turn, as the fault-injection library can kill it; in a plain and in a sticky
// directory, with and without --force) leaves every file whole, and the next run of the same
// command recovers: a backup name that is another name of the file is cleared and the file
// converted, the new files the killed run left are named and never removed, and --restore
// finds nothing to restore there. The next run killed in its turn is recovered the same way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/fault_injection/fault_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

const std::string kOriginal = screen_with_codes(6, 40);
const std::string kOlder = "an older backup, no conversion of the file\r\n";

struct Scenario {
    std::string name;
    std::vector<std::string> options;
    bool older_backup = false;
    // board/ is sticky (the test's own, so any user can run it): an older backup is swapped
    // out in one step and looked at before it goes.
    bool sticky = false;
};

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"without --force", {"-i"}},
        {"with --force", {"-i", "--force"}},
        {"with --force over an older backup", {"-i", "--force"}, true},
        {"in a sticky directory", {"-i"}, false, true},
        {"in a sticky directory with --force over an older backup", {"-i", "--force"}, true, true},
    };
    return all;
}

// A call to kill the run at: its `when`-th call of that name.
struct Kill {
    std::string call;
    long when;
};

// The link, rename and unlink calls of a run's trace, each as the Kill that stops right
// before it.
std::vector<Kill> kills_in(const FaultRun& run) {
    std::vector<Kill> kills;
    std::map<std::string, long> seen;
    for (const std::string& line : run.calls) {
        std::istringstream words(line);
        std::string number;
        std::string call;
        words >> number >> call;
        if (call.starts_with("link") || call.starts_with("rename") || call.starts_with("unlink")) {
            kills.push_back({call, ++seen[call]});
        }
    }
    return kills;
}

std::string shown(const std::vector<Kill>& kills) {
    std::string text;
    for (const Kill& kill : kills) {
        text += (text.empty() ? "killed at " : ", then at ") + kill.call + " #" +
                std::to_string(kill.when);
    }
    return text.empty() ? "no kill" : text;
}

// An entry of board/: its bytes and its inode.
struct Entry {
    std::string content;
    ino_t inode = 0;
    bool operator==(const Entry&) const = default;
};

using Board = std::map<std::string, Entry>;

Board board_of(const TempDir& dir) {
    Board board;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "board")) {
        const std::string path = entry.path().string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        board[entry.path().filename().string()] = {read_quietly(path), st.st_ino};
    }
    return board;
}

// The new files a run left: the entries named .mcidwex-*.
Board left_new_files(const Board& board) {
    Board left;
    for (const auto& [name, entry] : board) {
        if (name.starts_with(".mcidwex-")) left[name] = entry;
    }
    return left;
}

bool backup_is_another_name(const Board& board) {
    return board.count("f.ans.bak") != 0 && board.at("f.ans.bak").inode == board.at("f.ans").inode;
}

// What a killed run may leave: the file whole (the original, as the last rename is the last
// call killed at), the backup absent, older or the original, new files that are complete
// conversions or further names of the original (in a sticky directory also the older backup
// swapped out), and every new file left before still there.
void expect_whole(const Board& board, const Board& left_before, const Scenario& scenario,
                  const std::string& what) {
    const bool older_backup = scenario.older_backup;
    for (const auto& [name, entry] : board) {
        if (name == "f.ans") {
            EXPECT_TRUE(entry.content == kOriginal) << what << ": f.ans is not the original";
        } else if (name == "f.ans.bak") {
            EXPECT_TRUE(entry.content == kOriginal || (older_backup && entry.content == kOlder))
                << what << ": f.ans.bak holds " << entry.content.size() << " other bytes";
        } else if (name.starts_with(".mcidwex-") && name.ends_with(".tmp")) {
            EXPECT_TRUE(entry.content == converted(kOriginal) || entry.content == kOriginal ||
                        (scenario.sticky && older_backup && entry.content == kOlder))
                << what << ": " << name << " is not whole";
        } else {
            ADD_FAILURE() << what << ": " << name << " is left";
        }
    }
    EXPECT_EQ(board.count("f.ans"), 1u) << what;
    for (const auto& [name, entry] : left_before) {
        EXPECT_TRUE(board.count(name) != 0 && board.at(name) == entry)
            << what << ": " << name << " was removed or changed";
    }
}

// What the next run says when it clears the backup name of board/FILE that was the file
// itself: the new files left beside it named, at most three.
std::string clearing_line(const Board& left, const std::string& file = "f.ans") {
    std::string line = "mcidwex: board/" + file + ": its backup board/" + file +
                       ".bak was another name of the file itself (as a killed run leaves it), "
                       "removed before converting";
    if (left.empty()) return line + "\n";
    line += left.size() == 1 ? "; left as it is: " : "; left as they are: ";
    std::string names;
    int named = 0;
    for (const auto& [name, entry] : left) {
        if (named++ == 3) break;
        names += (names.empty() ? "board/" : ", board/") + name;
    }
    if (left.size() > 3) names += " and " + std::to_string(left.size() - 3) + " more";
    return line + names +
           (left.size() == 1 ? " (a killed run's new file, or another run's)\n"
                             : " (a killed run's new files, or another run's)\n");
}

class KilledRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    }

    // A fresh board of the scenario, then the runs killed as `kills` says, one run each; the
    // board after each.
    std::vector<Board> killed(const TempDir& dir, const Scenario& scenario,
                              const std::vector<Kill>& kills) {
        ::mkdir((dir / "board").c_str(), 0755);
        if (scenario.sticky) ::chmod((dir / "board").c_str(), 01777);
        dir.write("board/f.ans", kOriginal);
        if (scenario.older_backup) dir.write("board/f.ans.bak", kOlder);
        std::vector<Board> boards;
        for (const Kill& kill : kills) {
            const FaultRun run =
                injector_.run_killed_at(args(scenario), {.cwd = dir.path()}, kill.call, kill.when);
            EXPECT_EQ(run.result.status.signal, SIGKILL) << shown(kills) << ": " << run.result.err;
            boards.push_back(board_of(dir));
        }
        return boards;
    }

    static std::vector<std::string> args(const Scenario& scenario) {
        std::vector<std::string> args = scenario.options;
        args.push_back("board/f.ans");
        return args;
    }

    // The next run of the same command converts, saying so where it clears a backup name,
    // and removes no new file left; the one after it changes nothing.
    void expect_recovered(const TempDir& dir, const Scenario& scenario, const Board& killed_board,
                          const std::string& what) {
        const Board left = left_new_files(killed_board);
        const CapturedRun next = run_captured(args(scenario), {.cwd = dir.path()});
        EXPECT_EQ(next.status.code, 0) << what << ": " << next.err;
        EXPECT_EQ(next.err, (backup_is_another_name(killed_board) ? clearing_line(left) : "") +
                                "1 file: 1 converted (" + std::to_string(codes_in(kOriginal)) +
                                " codes), 0 unchanged, 0 skipped, 0 failed\n")
            << what;
        Board board = board_of(dir);
        EXPECT_EQ(left_new_files(board), left) << what;
        EXPECT_TRUE(board["f.ans"].content == converted(kOriginal)) << what;
        EXPECT_TRUE(board["f.ans.bak"].content == kOriginal) << what;
        EXPECT_EQ(board.size(), left.size() + 2) << what;

        const auto before = full_snapshot(dir);
        const CapturedRun again = run_captured(args(scenario), {.cwd = dir.path()});
        EXPECT_EQ(again.status.code, 0) << what;
        EXPECT_EQ(again.err, "1 file: 0 converted (0 codes), 1 unchanged, 0 skipped, 0 failed\n")
            << what;
        EXPECT_EQ(full_snapshot(dir), before) << what;
    }

    FaultInjector injector_;
};

TEST_F(KilledRun, AtEachLinkRenameOrUnlinkLeavesEveryFileWholeAndTheNextRunRecovers) {
    for (const Scenario& scenario : scenarios()) {
        TempDir traced;
        killed(traced, scenario, {});
        const std::vector<Kill> first =
            kills_in(injector_.run(args(scenario), {.cwd = traced.path()}, 0, InjectedError::Io));
        ASSERT_FALSE(first.empty()) << scenario.name << ": no link or rename was traced";
        for (const Kill& kill : first) {
            const std::string what = scenario.name + ", " + shown({kill});
            TempDir dir;
            const Board board = killed(dir, scenario, {kill}).back();
            expect_whole(board, {}, scenario, what);

            // --restore finds the original still in place and leaves everything as it is.
            const CapturedRun restore =
                run_captured({"--restore", "-v", "board/f.ans"}, {.cwd = dir.path()});
            EXPECT_EQ(board_of(dir), board) << what << ": --restore";
            if (backup_is_another_name(board)) {
                EXPECT_EQ(restore.status.code, 0) << what;
                EXPECT_EQ(restore.err,
                          "mcidwex: board/f.ans: its backup board/f.ans.bak is another name of "
                          "the file itself, nothing to restore\n"
                          "1 file: 0 restored (0 codes), 1 unchanged, 0 skipped, 0 left alone, 0 "
                          "failed\n")
                    << what;
            }
            expect_recovered(dir, scenario, board, what);

            // The next run killed in its turn, at each of its own calls.
            TempDir next_traced;
            killed(next_traced, scenario, {kill});
            const std::vector<Kill> second = kills_in(
                injector_.run(args(scenario), {.cwd = next_traced.path()}, 0, InjectedError::Io));
            for (const Kill& then : second) {
                const std::string twice = scenario.name + ", " + shown({kill, then});
                TempDir again;
                const std::vector<Board> boards = killed(again, scenario, {kill, then});
                expect_whole(boards.back(), left_new_files(boards.front()), scenario, twice);
                expect_recovered(again, scenario, boards.back(), twice);
            }
        }
    }
}

// Many files at once (-j), killed at a rename in the middle of the batch: every file is whole,
// and the next run converts them all, clearing each backup name that is its file.
TEST_F(KilledRun, ABatchKilledInTheMiddleIsRecoveredByTheNextRun) {
    constexpr int kFiles = 60;
    TempDir dir;
    ::mkdir((dir / "board").c_str(), 0755);
    std::vector<std::string> args = {"-i", "-j", "8"};
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "board/s" + std::to_string(i) + ".ans";
        dir.write(name, screen_with_codes(i));
        args.push_back(name);
    }
    const FaultRun run = injector_.run_killed_at(args, {.cwd = dir.path()}, "renameat", 20);
    ASSERT_EQ(run.result.status.signal, SIGKILL) << run.result.err;
    const auto named = [](int i) { return "s" + std::to_string(i) + ".ans"; };
    Board board = board_of(dir);
    int cleared = 0;
    for (int i = 0; i < kFiles; ++i) {
        const Entry& file = board[named(i)];
        EXPECT_TRUE(file.content == screen_with_codes(i) ||
                    file.content == converted(screen_with_codes(i)))
            << named(i);
        if (board.count(named(i) + ".bak") != 0) {
            EXPECT_TRUE(board[named(i) + ".bak"].content == screen_with_codes(i)) << named(i);
            cleared += board[named(i) + ".bak"].inode == file.inode ? 1 : 0;
        }
    }
    EXPECT_GT(cleared, 0) << "no file was killed between its backup link and its last rename";

    const Board left = left_new_files(board);
    const CapturedRun next = run_captured(args, {.cwd = dir.path()});
    EXPECT_EQ(next.status.code, 0) << next.err;
    // In the order of the files, each clearing names the same new files left.
    std::string expected;
    int to_convert = 0;
    std::size_t codes = 0;
    for (int i = 0; i < kFiles; ++i) {
        if (board.count(named(i) + ".bak") != 0 &&
            board[named(i) + ".bak"].inode == board[named(i)].inode) {
            expected += clearing_line(left, named(i));
        }
        if (board[named(i)].content == screen_with_codes(i)) {
            ++to_convert;
            codes += codes_in(screen_with_codes(i));
        }
    }
    EXPECT_EQ(next.err,
              expected + std::to_string(kFiles) + " files: " + std::to_string(to_convert) +
                  " converted (" + std::to_string(codes) + " codes), " +
                  std::to_string(kFiles - to_convert) + " unchanged, 0 skipped, 0 failed\n");
    board = board_of(dir);
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_TRUE(board[named(i)].content == converted(screen_with_codes(i))) << named(i);
        EXPECT_TRUE(board[named(i) + ".bak"].content == screen_with_codes(i)) << named(i);
    }
    EXPECT_EQ(left_new_files(board), left);
    EXPECT_EQ(board.size(), 2u * kFiles + left.size());
}

// The board's usual layout: a user's file in an upload directory of the board's account,
// converted by root. Killed before its last rename, the run leaves the file and its backup as
// two names of one file there, which the rule for several names in a directory of neither
// the file's owner nor root must not mistake for another user's link; the walk then takes
// the new file left for no screen.
TEST_F(KilledRun, InAnotherOwnersUploadDirectoryTheNextWalkRecoversAndTakesNoLeftover) {
    if (::geteuid() != 0) GTEST_SKIP() << "the files need owners other than the running user";
    TempDir dir;
    ::mkdir((dir / "board").c_str(), 01777);
    ::chmod((dir / "board").c_str(), 01777);
    ASSERT_EQ(::chown((dir / "board").c_str(), 65534, 65534), 0);
    dir.write("board/f.ans", kOriginal);
    ASSERT_EQ(::chown((dir / "board/f.ans").c_str(), 65533, 65533), 0);
    const FaultRun run =
        injector_.run_killed_at({"-i", "board/f.ans"}, {.cwd = dir.path()}, "renameat", 1);
    ASSERT_EQ(run.result.status.signal, SIGKILL) << run.result.err;
    const Board killed_board = board_of(dir);
    ASSERT_TRUE(backup_is_another_name(killed_board));
    const Board left = left_new_files(killed_board);
    ASSERT_EQ(left.size(), 1u);

    const CapturedRun next = run_captured({"-i", "-r", "-v", "board"}, {.cwd = dir.path()});
    EXPECT_EQ(next.status.code, 0) << next.err;
    EXPECT_NE(next.err.find("board/" + left.begin()->first +
                            ": is a new file that a run left unfinished (.mcidwex-*), not taken"),
              std::string::npos)
        << next.err;
    EXPECT_NE(next.err.find("1 file: 1 converted ("), std::string::npos) << next.err;
    const Board board = board_of(dir);
    EXPECT_TRUE(board.at("f.ans").content == converted(kOriginal));
    EXPECT_TRUE(board.at("f.ans.bak").content == kOriginal);
    EXPECT_EQ(left_new_files(board), left);
    EXPECT_EQ(board.size(), 3u);
}

}  // namespace
}  // namespace mcidwex::testing
