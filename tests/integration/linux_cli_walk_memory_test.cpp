// A walk's memory stays flat: it holds the levels open on the way down and a window of items,
// never the tree, and no item holds its whole path. A tree far deeper and wider than whole
// paths per item would allow (a thousand levels of 255-byte names, which any user can make
// in an upload directory, and hundreds of files at the bottom) is looked at and converted
// within a few MiB, by the peak the kernel counts for the run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

const std::string kLevel(255, 'd');
constexpr int kDepth = 1200;
constexpr int kFilesAtTheBottom = 400;
// Well under what the paths alone would take (the bottom's are 300 KiB each), and what the
// targets give a run at one job and at a few.
constexpr long kMostKiB = 16 * 1024;

void write_at(int directory, const std::string& name, const std::string& bytes) {
    const int fd = ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// kDepth levels below `top`, each made from the one above (no path that long can be named),
// a screen of codes at each, and kFilesAtTheBottom more in the deepest.
void make_deep_tree(const std::string& top) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < kDepth; ++level) {
        write_at(fd, "screen.ans", "level " + std::to_string(level) + " @g@h\r\n");
        ASSERT_EQ(::mkdirat(fd, kLevel.c_str(), 0755), 0);
        const int below = ::openat(fd, kLevel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(below, 0);
        fd = below;
    }
    for (int i = 0; i < kFilesAtTheBottom; ++i) {
        write_at(fd, "s" + std::to_string(i) + ".ans", screen_with_codes(i, 1));
    }
    ::close(fd);
}

// Every entry of a directory but `keep`, removed.
void empty_directory(int fd, const std::string& keep) {
    const int copy = ::dup(fd);
    DIR* listing = ::fdopendir(copy);
    ASSERT_NE(listing, nullptr);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != keep) names.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : names) ASSERT_EQ(::unlinkat(fd, name.c_str(), 0), 0) << name;
}

// Removes such a tree one level at a time from the top (the temporary directory's removal goes
// by paths, which it outgrows): the level below is moved up, the emptied one removed.
void remove_deep_tree(const std::string& top) {
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (;;) {
        const int level = ::openat(fd, kLevel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (level < 0) break;
        empty_directory(level, kLevel);
        const bool more = ::renameat(level, kLevel.c_str(), fd, "up") == 0;
        ::close(level);
        ASSERT_EQ(::unlinkat(fd, kLevel.c_str(), AT_REMOVEDIR), 0);
        if (!more) break;
        ASSERT_EQ(::renameat(fd, "up", fd, kLevel.c_str()), 0);
    }
    ::close(fd);
}

struct MeasuredRun {
    int status = -1;
    long peak_kib = 0;
};

// The run's peak resident memory, as the kernel counts it for the child (wait4's ru_maxrss),
// taken by a small process of its own (see tests/support/peak_memory.cpp): forked straight
// from this test, the run would have the test's memory counted too.
MeasuredRun measured_run(const std::vector<std::string>& args, const std::string& cwd) {
    const CapturedRun run = run_captured(args, {.cwd = cwd, .wrapper = {MCIDWEX_PEAK_MEMORY}});
    MeasuredRun measured;
    measured.status = run.status.code;
    measured.peak_kib = std::atol(run.out.c_str());
    return measured;
}

TEST(LinuxWalkMemory, ATreeDeeperAndWiderThanWholePathsWouldAllowIsWalkedInFlatMemory) {
#ifdef MCIDWEX_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime keeps memory of its own (shadow memory, freed blocks "
                    "held back): the run's peak says nothing of what the walk holds";
#endif
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "up").c_str(), 0755), 0);
    make_deep_tree(dir / "up");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    for (const Case& c : {
             Case{{"--check", "-q", "-r", "-j", "1", "up"}, 1},
             Case{{"--check", "-q", "-r", "-j", "4", "up"}, 1},
             Case{{"-i", "-q", "-r", "-j", "4", "up"}, 0},
             Case{{"--check", "-q", "-r", "-j", "1", "up"}, 0},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const MeasuredRun run = measured_run(c.args, dir.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_LT(run.peak_kib, kMostKiB);
    }
    remove_deep_tree(dir / "up");
}

}  // namespace
}  // namespace mcidwex::testing
