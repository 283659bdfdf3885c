// Memory running out at any allocation of a run never aborts it: each allocation of a whole
// run fails in turn (through a preloaded operator new), and each time the process exits with
// 0, 1 or the memory failure's 7 (never by a signal), says "Out of memory" when it fails, and
// leaves every file and its backup either as they were or as the whole run leaves them (an
// output of two-file mode may hold the conversion's beginning), with no file of its own left
// behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/captured_run.h"
#include "tests/support/fault_injection/fault_run.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

#ifdef MCIDWEX_FAILING_NEW_LIBRARY
const char* const kFailingNew = MCIDWEX_FAILING_NEW_LIBRARY;
#else
const char* const kFailingNew = nullptr;  // not built with the sanitizers: the test skips
#endif

// A run of more allocations than this fails as many of them, spread evenly over the run.
constexpr long kMostRuns = 600;
// The same for a run over the dense screen under the thread sanitizer, where each such run
// takes seconds: a spread over the run still meets the converter and transcript threads.
#if defined(__SANITIZE_THREAD__)
constexpr long kMostDenseRuns = 24;
#else
constexpr long kMostDenseRuns = kMostRuns;
#endif
// Runs at once, beside the other tests that ctest runs at once.
constexpr unsigned kThreads = 3;

const std::string kMenu = "@1 Menu @B\r\n";
const std::string kDone = "@7 Done @F\r\n";

// The EOF byte and a SAUCE record with at signs in it, copied as it is.
std::string with_sauce(const std::string& text) {
    std::string record = "SAUCE00";
    record += std::string("Art @g").append(29, ' ');
    record += std::string("sysop@board").append(9, ' ');
    record += std::string("Zalverin").append(12, ' ');
    record += "20261224";
    record += std::string("\x2a\x00\x00\x00\x01\x01\x50\x00\x03\x00\x00\x00\x00\x00", 14);
    record += std::string(2, '\0');
    record += std::string("IBM VGA").append(15, '\0');
    return text + "\x1a" + record;
}

const char* const kDirectories[] = {"board/a", "board/b", "board/c"};

// A few directories of screens: one with a SAUCE record, a binary file, and a screen that a
// run converted already, its backup beside it.
void write_board(const TempDir& dir) {
    ASSERT_EQ(::mkdir((dir / "board").c_str(), 0755), 0);
    for (const char* d : kDirectories) ASSERT_EQ(::mkdir((dir / d).c_str(), 0755), 0);
    dir.write("board/a/menu.ans", kMenu);
    dir.write("board/a/logon.ans", "Hi @g there @F\r\n");
    dir.write("board/b/art.ans", with_sauce("\x1b[1;34m@4 Art @E\r\n"));
    dir.write("board/b/font.bin", std::string("@1\0\x01@2 bin", 10));
    dir.write("board/c/done.ans", reference_convert(kDone).out);
    dir.write("board/c/done.ans.bak", kDone);
    dir.write("board/z.ans", "@7 Last\r\n");
}

// A screen large and dense enough to be converted on threads (9 MiB, an at sign in ten bytes
// pairing), and whose redirected transcript is built on threads of its own.
const std::string& dense_screen() {
    static const std::string text = [] {
        std::string t;
        const std::string_view codes = "0123456789ABCDEF";
        for (std::size_t i = 0; t.size() < (9u << 20); ++i) {
            t += i % 9 == 0 ? std::string{'@', codes[i % codes.size()]} : std::string("x");
        }
        return t;
    }();
    return text;
}

struct SweepCase {
    const char* name;
    std::vector<std::string> args;
    bool converted_first = false;  // the board converted by a whole run before
    bool dos = false;              // the DOS command line: its report on standard output
    bool stream = false;           // -c: standard output is the conversion's beginning
    // A walk that changes the files: one that goes on past a directory that failed changes
    // board/z.ans, the last.
    bool changes_the_tree = false;
    // Two-file mode's output, which a failure leaves holding the conversion's beginning.
    const char* output = nullptr;
    bool dense = false;             // dense.ans beside the board
    bool output_to_a_file = false;  // standard output redirected to a file, not a pipe
};

std::ostream& operator<<(std::ostream& out, const SweepCase& c) {
    return out << c.name;
}

// A file with its backup, or a directory: the entries that change together.
std::string unit_of(const std::string& name) {
    const std::string suffix = ".bak";
    return name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size()) : name;
}

using Snapshot = std::map<std::string, std::string>;

std::map<std::string, Snapshot> units(const Snapshot& snapshot) {
    std::map<std::string, Snapshot> grouped;
    for (const auto& [name, content] : snapshot) grouped[unit_of(name)][name] = content;
    return grouped;
}

class MemorySweep : public ::testing::TestWithParam<SweepCase> {
  protected:
    // A fresh board, made ready for the case.
    void prepare(const TempDir& dir) const {
        write_board(dir);
        if (GetParam().dense) dir.write("dense.ans", dense_screen());
        if (!GetParam().converted_first) return;
        const CapturedRun run = run_captured({"-i", "-q", "-r", "board"}, {.cwd = dir.path()});
        ASSERT_EQ(run.status.code, 0) << run.err;
    }

    CapturedRun run(const TempDir& dir, std::map<std::string, std::string> env) const {
        env["LD_PRELOAD"] = preloadable(kFailingNew);
        const RunOptions options{.cwd = dir.path(), .env = std::move(env)};
        if (!GetParam().output_to_a_file) return run_captured(GetParam().args, options);
        const TempDir elsewhere;
        elsewhere.write("out", "");
        const std::string out = elsewhere / "out";
        CapturedRun run = run_captured(GetParam().args, options, {.out_append_to = out});
        run.out = read_file(out);
        return run;
    }

    // Memory failing at allocation n: the run ends by exit, says so, and leaves each unit
    // whole. Whether a directory below the start failed under its name and the walk went on
    // past it.
    bool check_failing_at(long n, const Snapshot& before, const Snapshot& whole_run,
                          const CapturedRun& whole) const {
        SCOPED_TRACE("allocation " + std::to_string(n));
        TempDir dir;
        prepare(dir);
        const CapturedRun failing = run(dir, {{"MCIDWEX_FAIL_NEW_AT", std::to_string(n)}});
        EXPECT_EQ(failing.status.signal, 0) << failing.err;
        const int code = failing.status.code;
        EXPECT_TRUE(code == 0 || code == 1 || code == 7) << code << ": " << failing.err;
        if (code == 7) {
            const std::string& told = GetParam().dos ? failing.out : failing.err;
            EXPECT_NE(told.find("Out of memory"), std::string::npos) << told;
        }
        if (GetParam().stream) {
            EXPECT_TRUE(whole.out.starts_with(failing.out)) << failing.out;
        }
        const Snapshot after = dir.snapshot();
        for (const auto& [name, content] : after) {
            EXPECT_EQ(name.find(".mcidwex-"), std::string::npos) << name << " left behind";
        }
        // Each unit as it was, or as the whole run leaves it (an entry absent counted too).
        const auto was = units(before);
        const auto now = units(after);
        const auto whole_units = units(whole_run);
        std::set<std::string> all;
        for (const auto* grouped : {&was, &now, &whole_units}) {
            for (const auto& [unit, entries] : *grouped) all.insert(unit);
        }
        const auto in = [](const std::map<std::string, Snapshot>& grouped,
                           const std::string& unit) {
            const auto found = grouped.find(unit);
            return found == grouped.end() ? Snapshot{} : found->second;
        };
        for (const std::string& unit : all) {
            const Snapshot entries = in(now, unit);
            if (GetParam().output != nullptr && unit == GetParam().output && !entries.empty()) {
                EXPECT_TRUE(whole_run.at(unit).starts_with(entries.at(unit))) << entries.at(unit);
                continue;
            }
            EXPECT_TRUE(entries == in(was, unit) || entries == in(whole_units, unit))
                << unit << " is neither as it was nor as a whole run leaves it: " << failing.err;
        }
        const bool directory_failed =
            std::any_of(std::begin(kDirectories), std::end(kDirectories), [&](const char* d) {
                return failing.err.find("mcidwex: " + std::string(d) + "/: Out of memory\n") !=
                       std::string::npos;
            });
        return directory_failed && after.at("board/z.ans") == whole_run.at("board/z.ans");
    }
};

TEST_P(MemorySweep, EveryAllocationFailingEndsTheRunByExitAndLeavesEveryFileWhole) {
    if (kFailingNew == nullptr) GTEST_SKIP() << FaultInjector::why_not();
    TempDir counted;
    prepare(counted);
    const Snapshot before = counted.snapshot();
    TempDir count_dir;
    const std::string count_file = count_dir / "count";
    const CapturedRun whole = run(counted, {{"MCIDWEX_COUNT_NEW", count_file}});
    ASSERT_EQ(whole.status.signal, 0) << whole.err;
    ASSERT_LE(whole.status.code, 1) << whole.err;
    const Snapshot whole_run = counted.snapshot();
    if (GetParam().args[0] == "-i") {
        EXPECT_EQ(whole_run.at("board/a/menu.ans"), reference_convert(kMenu).out);
        EXPECT_EQ(whole_run.at("board/a/menu.ans.bak"), kMenu);
    }
    const long allocations = std::stol(count_dir.read("count"));
    ASSERT_GT(allocations, 0);
    const long runs = std::min(allocations, GetParam().dense ? kMostDenseRuns : kMostRuns);
    std::atomic<long> next = 0;
    std::atomic<bool> walked_past_a_failed_directory = false;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (long i; (i = next++) < runs;) {
                // 1 to `allocations`, evenly spread when there are more than the runs.
                if (check_failing_at(1 + i * (allocations - 1) / std::max(runs - 1, 1L), before,
                                     whole_run, whole)) {
                    walked_past_a_failed_directory = true;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    if (GetParam().changes_the_tree) {
        EXPECT_TRUE(walked_past_a_failed_directory)
            << "no run failed a directory under its name and went on to the next";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MemorySweep,
    ::testing::Values(
        SweepCase{
            .name = "InPlace", .args = {"-i", "-r", "-j", "1", "board"}, .changes_the_tree = true},
        SweepCase{.name = "InPlaceFourJobs",
                  .args = {"-i", "-r", "-j", "4", "board"},
                  .changes_the_tree = true},
        SweepCase{.name = "Check", .args = {"--check", "-r", "board"}},
        SweepCase{.name = "Restore",
                  .args = {"--restore", "-r", "board"},
                  .converted_first = true,
                  .changes_the_tree = true},
        SweepCase{.name = "Stream", .args = {"-c", "board/b/art.ans"}, .stream = true},
        SweepCase{.name = "DosTwoFiles",
                  .args = {"board/a/menu.ans", "out.ans"},
                  .dos = true,
                  .output = "out.ans"},
        SweepCase{
            .name = "StreamOnThreads", .args = {"-c", "dense.ans"}, .stream = true, .dense = true},
        SweepCase{.name = "DosTwoFilesOnThreads",
                  .args = {"dense.ans", "out.ans"},
                  .dos = true,
                  .output = "out.ans",
                  .dense = true,
                  .output_to_a_file = true}),
    [](const ::testing::TestParamInfo<SweepCase>& param) { return param.param.name; });

}  // namespace
}  // namespace mcidwex::testing
