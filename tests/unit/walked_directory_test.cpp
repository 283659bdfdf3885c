// A walked directory against its contract: open() gives the very directory the walk read,
// open for reading, however many there are; only a few stay open (at most 64 and a quarter
// of the descriptor limit, the start always, and those pinned); one opened again must be the
// same directory, or it fails; its shown path is built from its parents; and several jobs may
// use them at once.
#include "linux_cli/walked_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/explained_failure.h"
#include "tests/support/temp_dir.h"

namespace mcidwex {
namespace {

using testing::TempDir;

std::size_t open_descriptors() {
    std::size_t count = 0;
    DIR* const fds = ::opendir("/proc/self/fd");
    while (const dirent* e = ::readdir(fds)) count += e->d_name[0] != '.';
    ::closedir(fds);
    return count - 1;  // the listing's own
}

std::size_t most_kept_open() {
    rlimit limit{};
    std::size_t most = 64;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        most = std::min<std::size_t>(most, limit.rlim_cur / 4);
    }
    return std::max<std::size_t>(most, 2);
}

FileHandle opened(const std::string& path) {
    return FileHandle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Whether the descriptor is the directory, and open for reading: its entries can be listed,
// and are `holding` (unless that is empty).
::testing::AssertionResult is_directory(const FileHandle& fd, const WalkedDirectory& directory,
                                        const std::string& holding = "") {
    struct stat st;
    if (::fstat(fd.fd(), &st) != 0) return ::testing::AssertionFailure() << "no descriptor";
    if (st.st_dev != directory.device() || st.st_ino != directory.inode()) {
        return ::testing::AssertionFailure() << "another directory";
    }
    DIR* const listing = ::fdopendir(::dup(fd.fd()));
    if (listing == nullptr) return ::testing::AssertionFailure() << "not open for reading";
    // From the start: the position is shared with every other use of the descriptor.
    ::rewinddir(listing);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(listing)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    ::closedir(listing);
    if (!holding.empty() && names != std::vector<std::string>{holding}) {
        return ::testing::AssertionFailure() << "does not hold " << holding;
    }
    return ::testing::AssertionSuccess();
}

// `count` directories below a start, each holding a file named after it.
struct Directories {
    TempDir dir;
    std::shared_ptr<const WalkedDirectory> start;
    std::vector<std::shared_ptr<const WalkedDirectory>> below;

    explicit Directories(std::size_t count) {
        start = std::make_shared<const WalkedDirectory>(opened(dir.path()), "top");
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "d" + std::to_string(i);
            ::mkdir((dir / name).c_str(), 0755);
            dir.write(name + "/f" + std::to_string(i), "");
            below.push_back(
                std::make_shared<const WalkedDirectory>(start, name, opened(dir / name)));
        }
    }
};

TEST(WalkedDirectory, ManyDirectoriesOpenAsThemselvesWithOnlyAFewKeptOpen) {
    const std::size_t before = open_descriptors();
    {
        Directories tree(300);
        EXPECT_LE(open_descriptors(), before + most_kept_open() + 1);
        // Twice over, so that each is opened again after it was let go.
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < tree.below.size(); ++i) {
                const FileHandle fd = tree.below[i]->open();
                EXPECT_TRUE(is_directory(fd, *tree.below[i], "f" + std::to_string(i))) << i;
            }
            EXPECT_LE(open_descriptors(), before + most_kept_open() + 1);
        }
        EXPECT_TRUE(is_directory(tree.start->open(), *tree.start));
    }
    EXPECT_EQ(open_descriptors(), before) << "a directory left open";
}

// A chain deeper than the directories kept open: the deepest opens through its parents.
TEST(WalkedDirectory, TheDeepestOfALongChainOpensThroughItsParents) {
    TempDir dir;
    std::shared_ptr<const WalkedDirectory> level =
        std::make_shared<const WalkedDirectory>(opened(dir.path()), "top");
    std::string path = dir.path();
    std::vector<std::shared_ptr<const WalkedDirectory>> chain;
    for (std::size_t depth = 1; depth <= 3 * most_kept_open(); ++depth) {
        path += "/d";
        ::mkdir(path.c_str(), 0755);
        level = std::make_shared<const WalkedDirectory>(level, "d", opened(path));
        chain.push_back(level);
    }
    ::close(::open((path + "/bottom").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    // The others used since, so that the deepest and its parents are all let go.
    for (std::size_t i = 0; i < most_kept_open(); ++i) chain[i]->open();
    EXPECT_TRUE(is_directory(chain.back()->open(), *chain.back(), "bottom"));
}

// One let go and then moved or swapped: opened again from its parent it is not the directory
// the walk read, and that fails; the start and one still kept open are what they were.
TEST(WalkedDirectory, ADirectoryMovedOrSwappedMeanwhileFailsToOpen) {
    struct Case {
        std::string what;
        std::function<void(const TempDir&)> change;
        std::string failure;
    };
    for (const Case& c : std::vector<Case>{
             {"moved away, another made in its place",
              [](const TempDir& dir) {
                  ASSERT_EQ(::rename((dir / "d0").c_str(), (dir / "moved").c_str()), 0);
                  ASSERT_EQ(::mkdir((dir / "d0").c_str(), 0755), 0);
              },
              "76 its directory was moved or replaced since the walk read it"},
             {"swapped for a link to itself",
              [](const TempDir& dir) {
                  ASSERT_EQ(::rename((dir / "d0").c_str(), (dir / "moved").c_str()), 0);
                  ASSERT_EQ(::symlink("moved", (dir / "d0").c_str()), 0);
              },
              "76 Not a directory"},
             {"removed",
              [](const TempDir& dir) {
                  ASSERT_EQ(::unlink((dir / "d0/f0").c_str()), 0);
                  ASSERT_EQ(::rmdir((dir / "d0").c_str()), 0);
              },
              "76 No such file or directory"},
         }) {
        SCOPED_TRACE(c.what);
        Directories tree(most_kept_open() + 2);
        // d0 let go: every other one used since.
        for (std::size_t i = 1; i < tree.below.size(); ++i) tree.below[i]->open();
        // The last one stays open, and is the directory the walk read wherever it went.
        ASSERT_EQ(::rename((tree.dir / ("d" + std::to_string(tree.below.size() - 1))).c_str(),
                           (tree.dir / "kept").c_str()),
                  0);
        c.change(tree.dir);
        std::string failure = "no failure";
        try {
            tree.below[0]->open();
        } catch (const FatalError& error) {
            failure = std::to_string(error.number()) + " " + failure_text(error);
        }
        EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
        const std::size_t last = tree.below.size() - 1;
        EXPECT_TRUE(
            is_directory(tree.below[last]->open(), *tree.below[last], "f" + std::to_string(last)));
        EXPECT_TRUE(is_directory(tree.start->open(), *tree.start));
    }
}

// A pinned directory is kept open beside the few others, so a move meanwhile changes nothing
// for it; let go, it is opened again from its parent as any other.
TEST(WalkedDirectory, APinnedDirectoryStaysOpenUntilLetGo) {
    Directories tree(most_kept_open() + 2);
    ASSERT_TRUE(tree.below[0]->pin());
    for (std::size_t i = 1; i < tree.below.size(); ++i) tree.below[i]->open();
    ASSERT_EQ(::rename((tree.dir / "d0").c_str(), (tree.dir / "moved").c_str()), 0);
    ASSERT_EQ(::mkdir((tree.dir / "d0").c_str(), 0755), 0);
    EXPECT_TRUE(is_directory(tree.below[0]->open(), *tree.below[0], "f0"));
    tree.below[0]->unpin();
    for (std::size_t i = 1; i < tree.below.size(); ++i) tree.below[i]->open();
    EXPECT_THROW(tree.below[0]->open(), FatalError);
}

// The start's and a pinned directory's descriptor is lent, no descriptor of its own: the
// handle holds the directory open past the pin it was taken under, and past the directory
// itself, until the handle goes; then the directory is let go as any other.
TEST(WalkedDirectory, AHandleOfAPinnedDirectoryHoldsItOpenUntilItGoes) {
    const std::size_t before = open_descriptors();
    FileHandle outlived;
    struct stat held_status {};
    {
        Directories tree(most_kept_open() + 2);
        const std::size_t with_tree = open_descriptors();
        ASSERT_TRUE(tree.below[0]->pin());
        FileHandle held = tree.below[0]->open();
        const FileHandle start = tree.start->open();
        EXPECT_EQ(open_descriptors(), with_tree);
        tree.below[0]->unpin();
        for (std::size_t i = 1; i < tree.below.size(); ++i) tree.below[i]->open();
        ASSERT_EQ(::rename((tree.dir / "d0").c_str(), (tree.dir / "moved").c_str()), 0);
        ASSERT_EQ(::mkdir((tree.dir / "d0").c_str(), 0755), 0);
        EXPECT_TRUE(is_directory(held, *tree.below[0], "f0"));
        EXPECT_TRUE(is_directory(tree.below[0]->open(), *tree.below[0], "f0"));
        EXPECT_TRUE(is_directory(start, *tree.start));
        held = FileHandle();
        for (std::size_t i = 1; i < tree.below.size(); ++i) tree.below[i]->open();
        EXPECT_THROW(tree.below[0]->open(), FatalError);

        ASSERT_TRUE(tree.below[1]->pin());
        outlived = tree.below[1]->open();
        ASSERT_EQ(::fstat(outlived.fd(), &held_status), 0);
        tree.below[1]->unpin();
    }
    struct stat now {};
    ASSERT_EQ(::fstat(outlived.fd(), &now), 0) << "the tree gone, the handle lost its directory";
    EXPECT_EQ(now.st_ino, held_status.st_ino);
    outlived = FileHandle();
    EXPECT_EQ(open_descriptors(), before) << "a directory left open";
}

TEST(WalkedDirectory, ItsPathIsTheStartAsShownAndEachNameBelowIt) {
    Directories tree(2);
    EXPECT_EQ(tree.start->shown(), "top");
    EXPECT_EQ(tree.below[1]->shown(), "top/d1");
    const auto deeper =
        std::make_shared<const WalkedDirectory>(tree.below[1], "e", opened(tree.dir / "d1"));
    EXPECT_EQ(deeper->shown(), "top/d1/e");
    EXPECT_EQ(deeper->depth(), 2u);
    const auto slashed = std::make_shared<const WalkedDirectory>(opened(tree.dir.path()), "top/");
    EXPECT_EQ(
        std::make_shared<const WalkedDirectory>(slashed, "d0", opened(tree.dir / "d0"))->shown(),
        "top/d0");
}

// Jobs opening directories at once, more of them than are kept open.
TEST(WalkedDirectory, SeveralJobsAtOnceEachGetTheDirectoryAskedFor) {
    Directories tree(3 * most_kept_open());
    std::vector<std::thread> jobs;
    std::vector<int> wrong(8, 0);
    for (std::size_t j = 0; j < wrong.size(); ++j) {
        jobs.emplace_back([&tree, &wrong, j] {
            for (std::size_t k = 0; k < 2000; ++k) {
                const std::size_t i = (k * 7 + j * 13) % tree.below.size();
                const FileHandle fd = tree.below[i]->open();
                struct stat st;
                if (::fstat(fd.fd(), &st) != 0 || st.st_ino != tree.below[i]->inode()) ++wrong[j];
            }
        });
    }
    for (std::thread& job : jobs) job.join();
    EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

}  // namespace
}  // namespace mcidwex
