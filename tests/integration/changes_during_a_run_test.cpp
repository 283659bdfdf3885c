// Another program acting while a run is under way, at a chosen call of the run: the run is held
// there by the fault-injection library (no call fails) while the test changes the files, so the
// moment is the same on every machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/fault_injection/fault_run.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/user_shown.h"

namespace mcidwex::testing {
namespace {

const std::string kScreen = "@1Menu @B\r\n";

// The number of the first call of a run whose line (after its number and name) satisfies
// `wanted`, found by a run without a pause over a copy made by `make`.
std::optional<long> first_call(const std::vector<std::string>& args,
                               const std::function<void(const TempDir&)>& make,
                               const std::function<bool(const std::string&)>& wanted) {
    TempDir dir;
    make(dir);
    FaultInjector injector;
    const FaultRun run = injector.run(args, {.cwd = dir.path()}, 0, InjectedError::Io);
    for (std::size_t i = 0; i < run.calls.size(); ++i) {
        if (wanted(run.calls[i])) return static_cast<long>(i + 1);
    }
    return std::nullopt;
}

bool names_call(const std::string& line, const std::string& name) {
    const std::size_t after_number = line.find(' ');
    return line.compare(after_number + 1, name.size() + 1, name + " ") == 0;
}

// The run has looked at board/a.ans and is about to reach board/sub when the attacker, who
// owns board/, swaps board/sub for a link to root's 0700 directory.
TEST(ChangesDuringARun, ADirectorySwappedForAnotherUsersLinkMeanwhileLeadsNowhere) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    if (::geteuid() != 0) GTEST_SKIP() << "the link must belong to another user";
    // One file at a time, so that the calls are numbered the same in every run.
    const std::vector<std::string> args = {"-i", "-j", "1", "board/a.ans", "board/sub/x.ans"};
    const auto make = [](const TempDir& dir) {
        ::mkdir((dir / "secret").c_str(), 0700);
        dir.write("secret/x.ans", "root's own @g\n");
        ::mkdir((dir / "board").c_str(), 0755);
        ::mkdir((dir / "board/sub").c_str(), 0755);
        dir.write("board/a.ans", kScreen);
        dir.write("board/sub/x.ans", kScreen);
        ASSERT_EQ(::symlink("../secret", (dir / "board/evil").c_str()), 0);
        ASSERT_EQ(::lchown((dir / "board/evil").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::lchown((dir / "board").c_str(), kNobody, kNobody), 0);
    };
    // The first call that names board/sub or, relative to board/, sub.
    const auto reaches_sub = [](const std::string& line) {
        return line.find(" board/sub") != std::string::npos ||
               line.find(" sub") != std::string::npos;
    };
    const std::optional<long> at = first_call(args, make, reaches_sub);
    ASSERT_TRUE(at.has_value());
    TempDir dir;
    make(dir);
    FaultInjector injector;
    const FaultRun run = injector.run_pausing(args, {.cwd = dir.path()}, *at, [&](pid_t) {
        ASSERT_EQ(::renameat2(AT_FDCWD, (dir / "board/sub").c_str(), AT_FDCWD,
                              (dir / "board/evil").c_str(), RENAME_EXCHANGE),
                  0);
    });
    EXPECT_EQ(run.result.status.code, 75) << run.result.err;
    EXPECT_TRUE(run.result.err.starts_with(
        "mcidwex: board/sub/x.ans: not following a symbolic link owned by nobody: board/sub\n"))
        << run.result.err;
    EXPECT_EQ(dir.read("secret/x.ans"), "root's own @g\n");
    EXPECT_FALSE(dir.exists("secret/x.ans.bak"));
    EXPECT_EQ(dir.read("board/evil/x.ans"), kScreen);
    EXPECT_EQ(dir.read("board/a.ans"), converted(kScreen));
}

// The file's owner writes to it while it is converted: after the conversion was made, before
// its access list is given (and so before the backup link).
TEST(ChangesDuringARun, AFileWrittenDuringItsConversionIsLeftAsItWas) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        std::vector<std::string> args;
        std::string report;  // at the start of standard error, or at the end of standard output
    };
    struct Write {
        std::string name;
        std::function<void(const std::string&)> write;
        std::string result;
    };
    const std::vector<Write> writes = {
        {"an append",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, "@g", 2), 2);
             ::close(fd);
         },
         kScreen + "@g"},
        // As dd conv=notrunc does, seen in a later clock tick.
        {"a rewrite in place",
         [](const std::string& path) {
             struct stat st {};
             ::stat(path.c_str(), &st);
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "@2", 2, 0), 2);
             const timespec later[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 1, 0}};
             ::futimens(fd, later);
             ::close(fd);
         },
         "@2" + kScreen.substr(2)},
    };
    for (const Case& c : std::vector<Case>{
             {{"-i", "menu.ans"},
              "mcidwex: menu.ans: the file changed during the conversion, left as it was\n"},
             {{"menu.ans"}, "Path/File access error in module"},
         }) {
        for (const Write& w : writes) {
            const auto make = [](const TempDir& dir) { dir.write("menu.ans", kScreen); };
            const std::optional<long> at = first_call(c.args, make, [](const std::string& line) {
                return names_call(line, "fgetxattr");
            });
            ASSERT_TRUE(at.has_value());
            TempDir dir;
            make(dir);
            FaultInjector injector;
            const FaultRun run = injector.run_pausing(c.args, {.cwd = dir.path()}, *at,
                                                      [&](pid_t) { w.write(dir / "menu.ans"); });
            EXPECT_EQ(run.result.status.code, 75) << c.args[0] << ", " << w.name;
            const bool reported = c.args[0] == "-i"
                                      ? run.result.err.starts_with(c.report)
                                      : run.result.out.find(c.report) != std::string::npos;
            EXPECT_TRUE(reported) << w.name << ": " << run.result.err << run.result.out;
            EXPECT_EQ(dir.snapshot(), (std::map<std::string, std::string>{{"menu.ans", w.result}}))
                << c.args[0] << ", " << w.name;
        }
    }
}

// An upload area (1777, root's): root converts the attacker's (nobody's) file, and while the
// conversion is under way, before the commit, the victim (65533) makes a file of the backup
// name, or one of another spelling of it. The victim's file stays the victim's.
TEST(ChangesDuringARun, AVictimsFileMadeInAStickyDirectoryDuringTheConversionStays) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    if (::geteuid() != 0) GTEST_SKIP() << "the files must belong to other users";
    constexpr int kVictim = 65533;
    const std::string victims = "the victim's own\n";
    struct Case {
        std::vector<std::string> args;
        std::string file;
        std::string made;       // by the victim during the conversion
        std::string attackers;  // the attacker's older backup there before, if any
        int status;
        std::string report;  // at the start of standard error, or within standard output
        std::map<std::string, std::string> after;
    };
    for (const Case& c : std::vector<Case>{
             {{"-i", "--force", "a.ans"},
              "a.ans",
              "a.ans.bak",
              "",
              75,
              "mcidwex: a.ans: not replacing a.ans.bak of " + user_shown(65533) +
                  " in a sticky directory, left as it was\n",
              {{"a.ans", kScreen}, {"a.ans.bak", victims}}},
             {{"a.ans"},
              "a.ans",
              "a.bak",
              "",
              75,
              "Path/File access error in module",
              {{"a.ans", kScreen}, {"a.bak", victims}}},
             // LOGO.BAK was the attacker's when the run looked; the victim's comes in its place.
             {{"logo.ans"},
              "logo.ans",
              "LOGO.BAK",
              "LOGO.BAK",
              0,
              "",
              {{"logo.ans", converted(kScreen)}, {"logo.bak", kScreen}, {"LOGO.BAK", victims}}},
         }) {
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
        dir.write(c.file, kScreen);
        ASSERT_EQ(::chown((dir / c.file).c_str(), kNobody, kNobody), 0);
        if (!c.attackers.empty()) {
            dir.write(c.attackers, "the attacker's older backup\n");
            ASSERT_EQ(::chown((dir / c.attackers).c_str(), kNobody, kNobody), 0);
        }
        FaultInjector injector;
        const FaultRun run =
            injector.run_pausing_on(c.args, {.cwd = dir.path()}, "fgetxattr", [&](pid_t) {
                ::unlink((dir / c.made).c_str());
                dir.write(c.made, victims);
                ASSERT_EQ(::chown((dir / c.made).c_str(), kVictim, kVictim), 0);
            });
        EXPECT_EQ(run.result.status.code, c.status) << c.args[0] << ": " << run.result.err;
        if (c.args[0] == "-i") {
            EXPECT_TRUE(run.result.err.starts_with(c.report)) << run.result.err;
        } else {
            EXPECT_NE(run.result.out.find(c.report), std::string::npos) << run.result.out;
        }
        EXPECT_EQ(dir.snapshot(), c.after) << c.args[0] << " " << c.file;
    }
}

// Another program renames a file of its own over the name once the run has opened the file,
// before the run locks it: the run says what it found, and the other program's file stays.
TEST(ChangesDuringARun, AFileReplacedMeanwhileIsNamedAsSuch) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    dir.write("menu.ans", kScreen);
    const std::string theirs = "another program's menu @g\n";
    FaultInjector injector;
    const FaultRun run =
        injector.run_pausing_on({"-i", "menu.ans"}, {.cwd = dir.path()}, "flock", [&](pid_t) {
            dir.write("menu.new", theirs);
            ASSERT_EQ(::rename((dir / "menu.new").c_str(), (dir / "menu.ans").c_str()), 0);
        });
    EXPECT_EQ(run.result.status.code, 70) << run.result.err;
    EXPECT_EQ(run.result.err,
              "mcidwex: menu.ans: changed or replaced during the run, left as it was\n"
              "1 file: 0 converted (0 codes), 0 unchanged, 0 skipped, 1 failed\n");
    EXPECT_EQ(dir.snapshot(), (std::map<std::string, std::string>{{"menu.ans", theirs}}));
}

// Another program makes a file of the backup name while the file is converted: the backup
// link meets it, and the run refuses as it refuses a backup that was there before, leaving
// the directory as it was but for that file.
TEST(ChangesDuringARun, ABackupMadeDuringTheConversionIsRefusedAsAnExistingOne) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    dir.write("menu.ans", kScreen);
    const std::string theirs = "another program's backup\n";
    FaultInjector injector;
    const FaultRun run =
        injector.run_pausing_on({"-i", "menu.ans"}, {.cwd = dir.path()}, "fgetxattr",
                                [&](pid_t) { dir.write("menu.ans.bak", theirs); });
    EXPECT_EQ(run.result.status.code, 58) << run.result.err;
    EXPECT_EQ(run.result.err,
              "mcidwex: menu.ans: its backup menu.ans.bak already exists (--replace-backup "
              "replaces it)\n"
              "1 file: 0 converted (0 codes), 0 unchanged, 0 skipped, 1 failed\n");
    EXPECT_EQ(dir.snapshot(), (std::map<std::string, std::string>{{"menu.ans", kScreen},
                                                                  {"menu.ans.bak", theirs}}));
}

// A walk's listing showed a regular file, which is opened without a look by its name first:
// another user who swaps it for a symbolic link (to root's file) or a FIFO before it is
// opened has it skipped as what it is by then, and nothing is read through it or waited for.
TEST(ChangesDuringARun, AListedFileSwappedBeforeItIsOpenedIsSkippedAsWhatItIsThen) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    struct Swap {
        std::string name;
        std::function<void(const TempDir&)> make;
        std::string told;
    };
    const std::vector<Swap> swaps = {
        {"a link",
         [](const TempDir& dir) {
             ASSERT_EQ(::symlink("../secret.ans", (dir / "board/x.ans").c_str()), 0);
         },
         "is a symbolic link, skipped"},
        {"a FIFO",
         [](const TempDir& dir) { ASSERT_EQ(::mkfifo((dir / "board/x.ans").c_str(), 0644), 0); },
         "is not a regular file, skipped"},
    };
    const std::vector<std::string> args = {"-i", "-v", "-j", "1", "-r", "board"};
    const auto make = [](const TempDir& dir) {
        ::mkdir((dir / "board").c_str(), 0755);
        dir.write("board/x.ans", kScreen);
        dir.write("secret.ans", "root's own @g\n");
    };
    // The first call that names x.ans: the job's open of it.
    const std::optional<long> at = first_call(args, make, [](const std::string& line) {
        return line.ends_with("x.ans") && line.find(" openat ") != std::string::npos;
    });
    ASSERT_TRUE(at.has_value());
    for (const Swap& swap : swaps) {
        TempDir dir;
        make(dir);
        FaultInjector injector;
        const FaultRun run = injector.run_pausing(args, {.cwd = dir.path()}, *at, [&](pid_t) {
            ASSERT_EQ(::unlink((dir / "board/x.ans").c_str()), 0);
            swap.make(dir);
        });
        EXPECT_EQ(run.result.status.code, 0) << swap.name << ": " << run.result.err;
        EXPECT_EQ(run.result.err, "mcidwex: board/x.ans: " + swap.told +
                                      "\n1 file: 0 converted (0 codes), 0 unchanged, 1 skipped, "
                                      "0 failed\n")
            << swap.name;
        EXPECT_EQ(dir.read("secret.ans"), "root's own @g\n") << swap.name;
        EXPECT_FALSE(dir.exists("board/x.ans.bak")) << swap.name;
        EXPECT_FALSE(dir.exists("secret.ans.bak")) << swap.name;
    }
}

// A file that is skipped as binary is not read past its first NUL: on tmpfs a mapped read of
// a hole would give it memory.
TEST(ChangesDuringARun, ASparseBinaryFileIsReadOnlyToItsFirstNul) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const std::string mount = dir / "tmpfs";
    ::mkdir(mount.c_str(), 0755);
    const TmpfsMount tmpfs(mount, 1024ull * 1024 * 1024);
    if (!tmpfs.ok()) GTEST_SKIP() << tmpfs.why_not();
    const std::string path = mount + "/sparse.ans";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(fd, "\0@g", 3), 3);
    ASSERT_EQ(::ftruncate(fd, 512ll * 1024 * 1024), 0);
    ::close(fd);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check", "sparse.ans"}, {"-i", "sparse.ans"}}) {
        FaultInjector injector;
        const FaultRun run = injector.run(args, {.cwd = mount}, 0, InjectedError::Io);
        EXPECT_EQ(run.result.status.code, 0) << run.result.err;
        EXPECT_TRUE(run.result.err.starts_with(
            "mcidwex: sparse.ans: is a binary file (a NUL byte at offset 0), skipped\n"))
            << run.result.err;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_LT(st.st_blocks * 512, 64ll * 1024 * 1024) << args[0];
    }
}

// A termination request while --check looks at a file stops it there: there is nothing to
// finish. The summary says what was not reached.
TEST(ChangesDuringARun, SigtermStopsACheckAtOnce) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    const std::vector<std::string> args = {"--check", "-j", "1", "big.ans", "small.ans"};
    const auto make = [](const TempDir& dir) {
        dir.write("big.ans", screen_with_codes(1, 20000));
        dir.write("small.ans", kScreen);
    };
    // Once big.ans is open, before its first read.
    const std::optional<long> at = first_call(args, make, [](const std::string& line) {
        return names_call(line, "fstat") && line.find("big.ans") != std::string::npos;
    });
    ASSERT_TRUE(at.has_value());
    TempDir dir;
    make(dir);
    FaultInjector injector;
    const FaultRun run = injector.run_pausing(args, {.cwd = dir.path()}, *at, [](pid_t pid) {
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        // The thread that handles signals has taken it before the held one goes on.
        ASSERT_TRUE(wait_until_signal_taken(pid, SIGTERM));
    });
    EXPECT_EQ(run.result.status.signal, SIGTERM);
    EXPECT_EQ(run.result.out, "");
    EXPECT_NE(run.result.err.find(", 2 not reached\n"), std::string::npos) << run.result.err;
}

// Whether every user may reach and read the file (the preloaded library, for a run as nobody).
bool everyone_can_read(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0) return false;
    for (std::string dir = path; dir.rfind('/') > 0;) {
        dir.resize(dir.rfind('/'));
        if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

// Without /proc/self/fd a user who is not root cannot give an unnamed file a name: the new
// file is then made under a name that says it is a part until it is complete, so that one
// left behind by SIGKILL is never taken for a complete file.
TEST(ChangesDuringARun, WithoutProcTheNewFileIsNamedAsAPartUntilItIsComplete) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    if (!can_drop_privileges()) GTEST_SKIP() << why_privileges_cannot_be_dropped();
    if (!everyone_can_read(FaultInjector::library())) {
        GTEST_SKIP() << "the fault-injection library is in a directory other users cannot reach";
    }
    if (::access("/usr/bin/unshare", X_OK) != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs unshare and setpriv (util-linux) to run without /proc";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    dir.write("menu.ans", kScreen);
    ASSERT_EQ(::chown((dir / "menu.ans").c_str(), kNobody, kNobody), 0);
    // As nobody, in a mount namespace of its own whose /proc is gone.
    const RunOptions options{
        .cwd = dir.path(),
        .env = {{"OTHER_USERS_PROGRAM", program_path_for_other_users()}},
        .wrapper = {"unshare", "-m", "sh", "-c",
                    "umount -l /proc && shift && exec setpriv --reuid=65534 --regid=65534 "
                    "--clear-groups \"$OTHER_USERS_PROGRAM\" \"$@\"",
                    "sh"}};
    std::vector<std::string> while_written;
    FaultInjector injector;
    const FaultRun run =
        injector.run_pausing_on({"-i", "menu.ans"}, options, "fgetxattr", [&](pid_t) {
            for (const auto& [name, bytes] : dir.snapshot()) while_written.push_back(name);
        });
    EXPECT_EQ(run.result.status.code, 0) << run.result.err;
    ASSERT_EQ(while_written.size(), 2u);
    EXPECT_EQ(while_written[0].substr(0, 9), ".mcidwex-");
    EXPECT_TRUE(while_written[0].ends_with(".part")) << while_written[0];
    EXPECT_EQ(while_written[1], "menu.ans");
    EXPECT_EQ(dir.snapshot(), (std::map<std::string, std::string>{{"menu.ans", converted(kScreen)},
                                                                  {"menu.ans.bak", kScreen}}));
}

// Where no hard link of the file can be made (here: protected hard links refuse the user who
// runs, the sticky directory's owner nobody, a link of 65533's file), the original is renamed
// to the backup name: a third user's (65532) file made there during the conversion stays.
TEST(ChangesDuringARun, InAStickyDirectoryTheRenamedOriginalReplacesNoOtherUsersFile) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    if (!can_drop_privileges()) GTEST_SKIP() << why_privileges_cannot_be_dropped();
    if (!everyone_can_read(FaultInjector::library())) {
        GTEST_SKIP() << "the fault-injection library is in a directory other users cannot reach";
    }
    std::ifstream protection("/proc/sys/fs/protected_hardlinks");
    int protected_hardlinks = 0;
    if (!(protection >> protected_hardlinks) || protected_hardlinks == 0) {
        GTEST_SKIP() << "protected hard links are off: the file would be linked";
    }
    constexpr int kFileOwner = 65533;
    constexpr int kThirdUser = 65532;
    TempDir dir;
    ::mkdir((dir / "upload").c_str(), 0755);
    ASSERT_EQ(::chown((dir / "upload").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod((dir / "upload").c_str(), 01777), 0);
    dir.write("upload/a.ans", kScreen);
    ASSERT_EQ(::chown((dir / "upload/a.ans").c_str(), kFileOwner, kFileOwner), 0);
    FaultInjector injector;
    const FaultRun run = injector.run_pausing_on(
        {"a.ans"}, {.cwd = dir / "upload", .uid = kNobody}, "fgetxattr", [&](pid_t) {
            dir.write("upload/a.bak", "the third user's own\n");
            ASSERT_EQ(::chown((dir / "upload/a.bak").c_str(), kThirdUser, kThirdUser), 0);
        });
    EXPECT_EQ(run.result.status.code, 75) << run.result.out;
    EXPECT_NE(run.result.out.find("Path/File access error in module"), std::string::npos)
        << run.result.out;
    EXPECT_EQ(dir.snapshot(),
              (std::map<std::string, std::string>{{"upload", "<dir>"},
                                                  {"upload/a.ans", kScreen},
                                                  {"upload/a.bak", "the third user's own\n"}}));
}

}  // namespace
}  // namespace mcidwex::testing
