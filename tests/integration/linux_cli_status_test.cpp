// Exit statuses and -q that scripts can trust, for each kind of name, with -i and --check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex::testing {
namespace {

enum class Kind { Converts, Unchanged, Failure, Skip };

struct NameCase {
    std::string what;
    std::function<void(const TempDir&)> make;
    std::string name;
    Kind kind;
    int failure_status = 0;  // for a failure
    bool as_other_user = false;
};

const std::vector<NameCase>& name_cases() {
    static const std::vector<NameCase> cases = {
        {"a file to convert", [](const TempDir& d) { d.write("a.ans", "@g"); }, "a.ans",
         Kind::Converts},
        {"a file with nothing to convert", [](const TempDir& d) { d.write("a.ans", "text"); },
         "a.ans", Kind::Unchanged},
        {"a missing file", [](const TempDir&) {}, "gone.ans", Kind::Failure, 53},
        {"a directory without -r", [](const TempDir& d) { ::mkdir((d / "sub").c_str(), 0755); },
         "sub", Kind::Failure, 75},
        {"an unreadable file",
         [](const TempDir& d) {
             d.write("secret.ans", "@g");
             ::chmod((d / "secret.ans").c_str(), 0600);
         },
         "secret.ans", Kind::Failure, 75, true},
        {"a binary file", [](const TempDir& d) { d.write("p.exe", std::string("MZ\0@g", 5)); },
         "p.exe", Kind::Skip},
        {"a symbolic link",
         [](const TempDir& d) {
             d.write("a.ans", "@g");
             ::symlink("a.ans", (d / "l.ans").c_str());
         },
         "l.ans", Kind::Skip},
        {"a backup", [](const TempDir& d) { d.write("a.ans.bak", "@g"); }, "a.ans.bak", Kind::Skip},
    };
    return cases;
}

int expected_status(const NameCase& c, bool check, bool strict) {
    switch (c.kind) {
        case Kind::Converts:
            return check ? 1 : 0;
        case Kind::Unchanged:
            return 0;
        case Kind::Failure:
            return c.failure_status;
        case Kind::Skip:
            return strict ? 1 : 0;
    }
    return -1;
}

TEST(LinuxStatus, EachKindOfNameGivesItsStatusAndQuietPrintsOnlyFailures) {
    for (const NameCase& c : name_cases()) {
        if (c.as_other_user && !can_drop_privileges()) continue;
        for (const bool check : {false, true}) {
            for (const bool quiet : {false, true}) {
                for (const bool strict : {false, true}) {
                    TempDir dir;
                    c.make(dir);
                    std::vector<std::string> args = {check ? "--check" : "-i"};
                    if (quiet) args.push_back("-q");
                    if (strict) args.push_back("--strict");
                    args.push_back(c.name);
                    RunOptions options{.cwd = dir.path()};
                    if (c.as_other_user) options.uid = kNobody;
                    const CapturedRun run = run_captured(args, options);
                    const std::string shown = c.what + " " + ::testing::PrintToString(args);
                    EXPECT_EQ(run.status.code, expected_status(c, check, strict))
                        << shown << run.err;
                    const bool fails = c.kind == Kind::Failure || (c.kind == Kind::Skip && strict);
                    if (quiet) {
                        EXPECT_EQ(run.out, "") << shown;
                        if (fails) {
                            EXPECT_TRUE(run.err.starts_with("mcidwex: " + c.name + ": ")) << shown;
                            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown;
                        } else {
                            EXPECT_EQ(run.err, "") << shown;
                        }
                    } else {
                        EXPECT_TRUE(run.err.ends_with(" failed\n")) << shown << run.err;
                    }
                }
            }
        }
    }
}

TEST(LinuxStatus, TwiceInPlaceOnABoardWithSkipsEndsInZero) {
    TempDir dir;
    dir.write("a.ans", "@g");
    dir.write("p.exe", std::string("MZ\0@g", 5));
    for (int round = 0; round < 2; ++round) {
        const CapturedRun run = run_captured({"-i", "-q", "a.ans", "p.exe"}, {.cwd = dir.path()});
        EXPECT_EQ(run.status.code, 0) << round;
        EXPECT_EQ(run.err, "") << round;
    }
    // The backup is the first run's; the second changed nothing.
    EXPECT_EQ(dir.read("a.ans.bak"), "@g");
}

// Another run's lock in plain words, a refusal of access in the system's own.
TEST(LinuxStatus, ALockedFileAndAnUnreadableOneSayWhy) {
    TempDir dir;
    dir.write("a.ans", "@g");
    const int held = ::open((dir / "a.ans").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const CapturedRun locked = run_captured({"-i", "a.ans"}, {.cwd = dir.path()});
    ::close(held);
    EXPECT_EQ(locked.status.code, 70);
    EXPECT_TRUE(locked.err.starts_with("mcidwex: a.ans: another run is converting it\n"))
        << locked.err;
    EXPECT_EQ(dir.read("a.ans"), "@g");
    if (!can_drop_privileges()) return;
    ASSERT_EQ(::chmod((dir / "a.ans").c_str(), 0600), 0);
    const CapturedRun refused =
        run_captured({"--check", "a.ans"}, {.cwd = dir.path(), .uid = kNobody});
    EXPECT_EQ(refused.status.code, 75);
    EXPECT_TRUE(refused.err.starts_with("mcidwex: a.ans: Permission denied\n")) << refused.err;
}

}  // namespace
}  // namespace mcidwex::testing
