// A file's times as the replacement keeps and compares them: a change is one of size,
// modification time or change time (to the nanosecond), never of the access time alone; the
// copy gives the access and modification times exactly.
#include "base/file_times.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/support/temp_dir.h"

namespace mcidwex {
namespace {

// Runs the comparison on hand-built stat records, then sets the times of a real file and reads
// them back. Both parts rest on whole seconds and nanoseconds being handled apart.
TEST(FileTimes, ChangedSinceIsSizeModificationOrChangeTime) {
    struct stat then {};
    then.st_size = 100;
    then.st_mtim = {1000, 500};
    then.st_ctim = {1000, 600};
    then.st_atim = {1000, 700};
    struct Case {
        const char* what;
        std::function<void(struct stat&)> change;
        bool changed;
    };
    // Each case alters one field, so a wrong verdict points at that field. The change second goes
    // back from 1000 to 999, which must count too: any difference is a change, not just a later
    // time.
    const Case cases[] = {
        {"nothing", [](struct stat&) {}, false},
        {"the access time", [](struct stat& s) { s.st_atim.tv_sec += 5; }, false},
        {"the size", [](struct stat& s) { s.st_size = 101; }, true},
        {"the modification second", [](struct stat& s) { s.st_mtim.tv_sec += 1; }, true},
        {"the modification nanosecond", [](struct stat& s) { s.st_mtim.tv_nsec += 1; }, true},
        {"the change second", [](struct stat& s) { s.st_ctim.tv_sec -= 1; }, true},
        {"the change nanosecond", [](struct stat& s) { s.st_ctim.tv_nsec += 1; }, true},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one case's change out of the next.
        struct stat now = then;
        c.change(now);
        EXPECT_EQ(changed_since(now, then), c.changed) << c.what;
    }
}

TEST(FileTimes, CopyGivesTheAccessAndModificationTimes) {
    testing::TempDir dir;
    dir.write("new", "n");
    struct stat from {};
    // The two times differ, so swapping them would show, and nanoseconds using all nine digits
    // would expose rounding to microseconds.
    from.st_atim = {1234567890, 123456789};
    from.st_mtim = {987654321, 987654321};
    const int fd = ::open((dir / "new").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    copy_times(fd, from, Site{0x0999, 0x0010});
    struct stat made {};
    ASSERT_EQ(::fstat(fd, &made), 0);
    ::close(fd);
    EXPECT_EQ(made.st_atim.tv_sec, from.st_atim.tv_sec);
    EXPECT_EQ(made.st_atim.tv_nsec, from.st_atim.tv_nsec);
    EXPECT_EQ(made.st_mtim.tv_sec, from.st_mtim.tv_sec);
    EXPECT_EQ(made.st_mtim.tv_nsec, from.st_mtim.tv_nsec);
    try {
        // No descriptor is -1, so the call must throw. The offset 0x0020 differs from the earlier
        // call's 0x0010, which ties the error to this call's site.
        copy_times(-1, from, Site{0x0999, 0x0020});
        ADD_FAILURE() << "no failure";
    } catch (const FatalError& error) {
        EXPECT_EQ(error.site().offset, 0x0020);
    }
}

}  // namespace
}  // namespace mcidwex
