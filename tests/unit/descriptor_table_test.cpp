// Room made in the descriptor table ahead of a batch: the table holds the descriptors asked
// above those open (at most the limit allows), no descriptor is left open, none in use is
// touched and no lock let go; and the count of descriptors open.
#include "base/descriptor_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mcidwex {
namespace {

// The size of this process's descriptor table, as the kernel tells it.
long table_size() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long size = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "FDSize:", 7) == 0) size = std::strtol(line + 7, nullptr, 10);
    }
    std::fclose(status);
    return size;
}

// Whether /proc/locks lists a POSIX lock of this process.
bool holds_a_posix_lock() {
    FILE* locks = std::fopen("/proc/locks", "r");
    if (locks == nullptr) return false;
    char line[256];
    char pid[32];
    std::snprintf(pid, sizeof pid, " %d ", static_cast<int>(::getpid()));
    bool found = false;
    while (std::fgets(line, sizeof line, locks) != nullptr) {
        if (std::strstr(line, "POSIX") != nullptr && std::strstr(line, pid) != nullptr)
            found = true;
    }
    std::fclose(locks);
    return found;
}

TEST(DescriptorTable, HoldsTheDescriptorsAskedAboveThoseOpenAndTouchesNone) {
    struct Case {
        const char* what;
        std::size_t asked;
        rlim_t soft_limit;
        int handed_from, handed_to;  // descriptors open before, from and to (none: -1)
        long least_size;
    };
    const Case cases[] = {
        {"a few hundred", 300, 4096, -1, -1, 300},
        {"more than the limit allows", 5000, 200, -1, -1, 200},
        {"above those handed down", 100, 4096, 3, 40, 141},
        {"past one in use at a high number", 700, 4096, 699, 699, 700},
        // The new ones fill the hole first and end above the handed-down ones.
        {"above a hole below those handed down", 300, 4096, 5, 300, 599},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In a child of its own: a table once grown stays so, and this process's has grown.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{c.soft_limit, c.soft_limit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
            for (int fd = c.handed_from; fd >= 0 && fd <= c.handed_to; ++fd) {
                if (::dup2(STDERR_FILENO, fd) != fd) ::_exit(11);
            }
            // A lock that closing another descriptor of its file would let go.
            const int locked = ::open("/", O_RDONLY | O_DIRECTORY);
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            if (locked < 0 || ::fcntl(locked, F_SETLK, &lock) != 0 || !holds_a_posix_lock()) {
                ::_exit(12);
            }
            struct stat before;
            if (c.handed_from >= 0 && ::fstat(c.handed_to, &before) != 0) ::_exit(12);
            const std::size_t open_before = open_descriptors(1024);
            make_room_for_descriptors(c.asked);
            if (table_size() < c.least_size) ::_exit(13);
            if (open_descriptors(1024) != open_before) ::_exit(14);
            struct stat after;
            if (c.handed_from >= 0 &&
                (::fstat(c.handed_to, &after) != 0 || after.st_ino != before.st_ino ||
                 after.st_dev != before.st_dev)) {
                ::_exit(15);
            }
            if (!holds_a_posix_lock()) ::_exit(16);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // 13: the table too small; 14: a descriptor left open or closed; 15: one in use
        // touched; 16: the lock let go.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(DescriptorTable, CountsTheDescriptorsOpenBelowANumber) {
    const std::size_t before = open_descriptors(1024);
    const int low = ::open("/", O_PATH | O_CLOEXEC);
    ASSERT_GE(low, 0);
    ASSERT_EQ(::dup2(low, 900), 900);
    EXPECT_EQ(open_descriptors(1024), before + 2);
    EXPECT_EQ(open_descriptors(900), before + 1);
    ::close(900);
    ::close(low);
    EXPECT_EQ(open_descriptors(1024), before);
}

// Where /proc cannot be read (a namespace of its own, /proc unmounted in it), the count is
// the same.
TEST(DescriptorTable, CountsTheSameWithoutProc) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::dup2(STDERR_FILENO, 700) != 700) ::_exit(11);
        const std::size_t with_proc = open_descriptors(1024);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::umount2("/proc", MNT_DETACH) != 0) {
            ::_exit(77);
        }
        if (::access("/proc/self/fd", F_OK) == 0) ::_exit(12);
        ::_exit(open_descriptors(1024) == with_proc && open_descriptors(700) == with_proc - 1 ? 0
                                                                                              : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no mount namespace of its own here (needs root and the right to "
                        "unshare), so /proc cannot be taken away";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace mcidwex
