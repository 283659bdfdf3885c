// The walk against its contract: depth first, each directory's entries in the order of their
// bytes, handed over one at a time; a symbolic link is an item of its own and never followed, a
// FIFO an item never opened; backups only when asked; another file system not entered unless
// asked; a directory taken already not walked again; a directory deeper than the deepest level,
// or one that cannot be opened, is an item of its own and the walk goes on beside it.
#include "linux_cli/tree_walk.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "linux_cli/backup_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace mcidwex {
namespace {

using testing::TempDir;

// Each item as "KIND NAME", a failed one or a note with its explanation.
std::vector<std::string> described(const std::vector<BatchItem>& items) {
    std::vector<std::string> all;
    for (const BatchItem& item : items) {
        const std::string name = item.shown_name();
        switch (item.kind) {
            case BatchItem::Kind::Named:
                all.push_back("named " + name);
                break;
            case BatchItem::Kind::Found:
                all.push_back("file " + name);
                break;
            case BatchItem::Kind::Link:
                all.push_back("link " + name);
                break;
            case BatchItem::Kind::Special:
                all.push_back("special " + name);
                break;
            case BatchItem::Kind::OtherFileSystem:
                all.push_back("other file system " + name);
                break;
            case BatchItem::Kind::Failed:
                all.push_back("unopenable " + name + ": " + item.explanation);
                break;
            case BatchItem::Kind::Note:
                all.push_back("note " + name + ": " + item.explanation);
                break;
        }
    }
    return all;
}

std::vector<BatchItem> walk(const std::string& directory, bool with_backups = false,
                            bool cross_file_systems = false,
                            const std::vector<std::string>& extensions = {"ans"},
                            TakenNames* taken = nullptr, WalkAhead* ahead = nullptr) {
    const NameFilter filter(extensions, {});
    const WalkRules rules{filter, ".bak", with_backups, cross_file_systems};
    TakenNames none;
    std::vector<BatchItem> items;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << directory;
    TreeWalk tree(FileHandle(fd), "top", rules, taken != nullptr ? *taken : none, ahead);
    for (BatchItem item; tree.next(item);) items.push_back(std::move(item));
    return items;
}

void make_directory(const std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
}

TEST(TreeWalk, DepthFirstInByteOrderWithLinksAndFifosAsItemsOfTheirOwn) {
    TempDir dir;
    for (const std::string name : {"B.ans", "a.ans", "a.ans.bak", "a.ans.bak.bak", "a.txt", "~.ans",
                                   "\xc3\xa9.ans", "10.ans", "9.ANS"}) {
        dir.write(name, name);
    }
    make_directory(dir / "sub");
    dir.write("sub/z.ans", "z");
    dir.write("sub/A.ans", "A");
    make_directory(dir / "sub/deeper");
    dir.write("sub/deeper/y.ans", "y");
    make_directory(dir / "sub.ans");  // a directory is entered whatever its name
    dir.write("sub.ans/in.ans", "in");
    make_directory(dir / "empty");
    ASSERT_EQ(::symlink("a.ans", (dir / "link.ans").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (dir / "dirlink.ans").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (dir / "dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("/etc", (dir / "out.ans").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.ans").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);

    const std::vector<std::string> without_backups = {
        "file top/10.ans",      "file top/9.ANS",
        "file top/B.ans",       "file top/a.ans",
        "link top/dirlink.ans", "special top/fifo.ans",
        "link top/link.ans",    "link top/out.ans",
        "file top/sub/A.ans",   "file top/sub/deeper/y.ans",
        "file top/sub/z.ans",   "file top/sub.ans/in.ans",
        "file top/~.ans",       "file top/\xc3\xa9.ans",
    };
    EXPECT_EQ(described(walk(dir.path())), without_backups);

    std::vector<std::string> with_backups = without_backups;
    with_backups.insert(with_backups.begin() + 4, {"file top/a.ans.bak", "file top/a.ans.bak.bak"});
    const std::vector<BatchItem> items = walk(dir.path(), true, false, {"ans", "bak"});
    EXPECT_EQ(described(items), with_backups);

    // A file found is known by where the walk read it, and a file and its backups are one
    // family.
    struct stat top;
    ASSERT_EQ(::stat(dir.path().c_str(), &top), 0);
    for (std::size_t i = 3; i <= 5; ++i) {
        const BatchItem& item = items[i];
        SCOPED_TRACE(item.shown_name());
        struct stat file;
        ASSERT_EQ(::lstat((dir / item.name).c_str(), &file), 0);
        EXPECT_EQ(item.device, file.st_dev);
        EXPECT_EQ(item.inode, file.st_ino);
        EXPECT_EQ(item.directory->device(), top.st_dev);
        EXPECT_EQ(item.directory->inode(), top.st_ino);
        EXPECT_EQ(item.family, items[3].family);
        EXPECT_EQ(item.family, family_of(top.st_dev, top.st_ino, "a.ans", ".bak"));
    }
    EXPECT_NE(items[2].family, items[3].family);
    // Whether a file's backup exists is known from the listing: a.ans's is there.
    EXPECT_FALSE(items[3].backup_not_listed());
    EXPECT_TRUE(items[0].backup_not_listed());
}

// A directory that a walk of the batch took already (overlapping starts) is not walked again,
// and a file given by name is not taken again by a walk of its directory.
TEST(TreeWalk, WhatTheBatchTookAlreadyIsNotTakenAgain) {
    TempDir dir;
    make_directory(dir / "sub");
    dir.write("sub/in.ans", "in");
    dir.write("a.ans", "a");
    dir.write("b.ans", "b");
    struct stat top;
    ASSERT_EQ(::stat(dir.path().c_str(), &top), 0);
    TakenNames taken;
    taken.named_files.insert({top.st_dev, top.st_ino, "b.ans"});
    EXPECT_EQ(described(walk(dir / "sub", false, false, {"ans"}, &taken)),
              (std::vector<std::string>{"file top/in.ans"}));
    EXPECT_EQ(described(walk(dir.path(), false, false, {"ans"}, &taken)),
              (std::vector<std::string>{"file top/a.ans"}));
    EXPECT_EQ(described(walk(dir.path(), false, false, {"ans"}, &taken)),
              (std::vector<std::string>{}));
}

// A DOS run's MENU.BAK is of MENU.ANS's family too: the last extension goes as well.
TEST(TreeWalk, AFamilyIsTheNameWithoutTheSuffixesRepeatsNorItsExtensionInItsDirectory) {
    struct Case {
        std::string name;
        std::string suffix;
        std::string family;
    };
    for (const Case& c : {
             Case{"menu.ans", ".bak", "3:7/menu"},
             Case{"menu.ans.bak", ".bak", "3:7/menu"},
             Case{"menu.ans.bak.bak.bak", ".bak", "3:7/menu"},
             Case{"menu.ans.BAK", ".bak", "3:7/menu"},
             Case{"MENU.BAK", ".bak", "3:7/MENU"},
             Case{".bak", ".bak", "3:7/.bak"},
             Case{"x.bak", ".bak", "3:7/x"},
             Case{"menu.ans~", "~", "3:7/menu"},
             Case{"menu.ans", "", "3:7/menu"},
         }) {
        EXPECT_EQ(family_of(3, 7, c.name, c.suffix), c.family) << c.name << " " << c.suffix;
    }
    EXPECT_NE(family_of(3, 7, "menu.ans", ".bak"), family_of(3, 8, "menu.ans", ".bak"));
    EXPECT_NE(family_of(3, 7, "menu.ans", ".bak"), family_of(4, 7, "menu.ans", ".bak"));
}

// A chain of directories "d" below `top`, `depth` of them, with "x.ans" in the deepest but one
// and "y.ans" in the deepest; removed from the top, a level at a time, as its paths are too
// long for the usual removal.
class DeepChain {
  public:
    DeepChain(std::string top, std::size_t depth) : top_(std::move(top)) {
        int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t level = 1; level <= depth && fd >= 0; ++level) {
            if (level == depth) ::close(::openat(fd, "x.ans", O_CREAT | O_WRONLY, 0644));
            ::mkdirat(fd, "d", 0755);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        if (fd >= 0) {
            ::close(::openat(fd, "y.ans", O_CREAT | O_WRONLY, 0644));
            ::close(fd);
        }
    }
    ~DeepChain() {
        const std::string d = top_ + "/d";
        const std::string below = d + "/d";
        const std::string aside = top_ + "/aside";
        for (;;) {
            ::unlink((d + "/x.ans").c_str());
            ::unlink((d + "/y.ans").c_str());
            const bool deeper = ::rename(below.c_str(), aside.c_str()) == 0;
            ::rmdir(d.c_str());
            if (!deeper) return;
            ::rename(aside.c_str(), d.c_str());
        }
    }
    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;

  private:
    std::string top_;
};

TEST(TreeWalk, ADirectoryBelowTheDeepestLevelIsAnItemAndTheWalkGoesOnBesideIt) {
    TempDir dir;
    make_directory(dir / "a");
    dir.write("z.ans", "z");
    // x.ans lies at the deepest level, its sibling "d" one below it.
    const DeepChain chain(dir / "a", kDeepestLevel);
    std::string deepest = "top/a";
    for (std::size_t level = 2; level <= kDeepestLevel; ++level) deepest += "/d";
    const std::vector<std::string> expected = {
        "unopenable " + deepest + "/d/: lies more than " + std::to_string(kDeepestLevel) +
            " directories below the start, not entered",
        "file " + deepest + "/x.ans",
        "file top/z.ans",
    };
    EXPECT_EQ(described(walk(dir.path())), expected);
}

TEST(TreeWalk, AnotherFileSystemIsEnteredOnlyWhenAsked) {
    TempDir dir;
    make_directory(dir / "mnt");
    const testing::TmpfsMount mount(dir / "mnt", 1 << 20);
    if (!mount.ok()) GTEST_SKIP() << mount.why_not();
    dir.write("mnt/in.ans", "in");
    dir.write("z.ans", "z");
    EXPECT_EQ(described(walk(dir.path())),
              (std::vector<std::string>{"other file system top/mnt/", "file top/z.ans"}));
    EXPECT_EQ(described(walk(dir.path(), false, true)),
              (std::vector<std::string>{"file top/mnt/in.ans", "file top/z.ans"}));
}

// A directory the user may not open: an item with the system's words, the walk going on.
// Other threads list the directories the walk enters next while it goes on: it hands over the
// same items in the same order as a walk that lists each itself, what it took already and a
// directory too deep included.
TEST(TreeWalk, ListingsMadeAheadOnOtherThreadsGiveTheSameItems) {
    TempDir dir;
    for (int d = 0; d < 40; ++d) {
        const std::string sub = "d" + std::to_string(d);
        make_directory(dir / sub);
        dir.write(sub + "/a.ans", "a");
        if (d % 3 == 0) {
            make_directory(dir / (sub + "/inner"));
            dir.write(sub + "/inner/b.ans", "b");
            make_directory(dir / (sub + "/inner/deeper"));
            dir.write(sub + "/inner/deeper/c.ans", "c");
        }
        dir.write(sub + "/z.ans", "z");
    }
    dir.write("top.ans", "t");
    const std::vector<std::string> alone = described(walk(dir.path()));
    ASSERT_EQ(alone.size(), 1u + 40u * 2u + 14u * 2u);
    for (int round = 0; round < 20; ++round) {
        WalkAhead ahead;
        std::atomic<bool> over = false;
        std::vector<std::thread> listers;
        for (int t = 0; t < 3; ++t) {
            listers.emplace_back([&] {
                while (!over) {
                    if (!ahead.list_one()) std::this_thread::yield();
                }
            });
        }
        const std::vector<std::string> with_listers =
            described(walk(dir.path(), false, false, {"ans"}, nullptr, &ahead));
        over = true;
        for (std::thread& lister : listers) lister.join();
        EXPECT_EQ(with_listers, alone);
    }
}

TEST(TreeWalk, ADirectoryThatCannotBeOpenedIsAnItemAndTheWalkGoesOnBesideIt) {
    if (::geteuid() != 0 || !testing::nobody_may_search(testing::test_directory_root())) {
        GTEST_SKIP() << "root opens every directory: needs root to walk as user 65534";
    }
    TempDir dir;
    make_directory(dir / "a");
    dir.write("a/in.ans", "in");
    make_directory(dir / "locked");
    dir.write("locked/in.ans", "in");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
    dir.write("z.ans", "z");
    int lines[2];
    ASSERT_EQ(::pipe(lines), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(lines[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(testing::kNobody) != 0 ||
            ::setuid(testing::kNobody) != 0) {
            ::_exit(125);
        }
        std::string all;
        for (const std::string& line : described(walk(dir.path()))) all += line + "\n";
        ::_exit(::write(lines[1], all.data(), all.size()) == static_cast<ssize_t>(all.size()) ? 0
                                                                                              : 1);
    }
    ::close(lines[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(lines[0], buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(lines[0]);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    EXPECT_EQ(got,
              "file top/a/in.ans\nunopenable top/locked/: Permission denied\nfile top/z.ans\n");
}

}  // namespace
}  // namespace mcidwex
