// Room made in the descriptor table ahead of a batch: the table holds the descriptors asked
// (at most the limit allows), no descriptor is left open and none in use is touched.
#include "base/descriptor_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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

int open_descriptors() {
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return -1;
    int count = 0;
    while (::readdir(listing) != nullptr) ++count;
    ::closedir(listing);
    return count;
}

TEST(DescriptorTable, HoldsTheDescriptorsAskedWithinTheLimitAndOpensNone) {
    struct Case {
        const char* what;
        std::size_t asked;
        rlim_t soft_limit;
        int in_use;  // a descriptor open at this number before, or -1
        long least_size;
    };
    const Case cases[] = {
        {"a few hundred", 300, 4096, -1, 300},
        {"more than the limit allows", 5000, 200, -1, 200},
        {"the highest number asked already in use", 700, 4096, 699, 700},
        {"nothing beyond the first table", 1, 4096, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In a child of its own: a table once grown stays so, and this process's has grown.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{c.soft_limit, c.soft_limit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
            if (c.in_use >= 0 && ::dup2(STDERR_FILENO, c.in_use) != c.in_use) ::_exit(11);
            struct stat before;
            if (c.in_use >= 0 && ::fstat(c.in_use, &before) != 0) ::_exit(12);
            const int open_before = open_descriptors();
            make_room_for_descriptors(c.asked);
            if (table_size() < c.least_size) ::_exit(13);
            if (open_descriptors() != open_before) ::_exit(14);
            struct stat after;
            if (c.in_use >= 0 && (::fstat(c.in_use, &after) != 0 || after.st_ino != before.st_ino ||
                                  after.st_dev != before.st_dev)) {
                ::_exit(15);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // 13: the table too small; 14: a descriptor left open or closed; 15: one in use touched.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace mcidwex
