// Fresh names against their contract: each of the replacements' own kind and shape, never two
// alike while held (also drawn by threads at once), held in use while their FreshNames lives,
// and take() going past every name that is taken until one is free.
#include "base/fresh_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace mcidwex {
namespace {

TEST(FreshName, NamesHeldAreOfTheirKindAndNeverTwoAlikeAlsoFromThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 50000;
    // 200000 names of 32 random bits: two alike among them in 99 runs of 100, unless a name
    // held is never drawn again.
    std::vector<std::vector<std::string>> drawn(kThreads);
    std::vector<FreshNames> holders(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) drawn[t].push_back(holders[t].draw(".part"));
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    const auto of_the_shape = [](const std::string& name) {
        return name.size() == 22 && name.starts_with(".mcidwex-") && name.ends_with(".part") &&
               name.find_first_not_of("0123456789abcdef", 9) == 17;
    };
    std::set<std::string> all;
    for (const auto& names : drawn) {
        for (const std::string& name : names) {
            EXPECT_TRUE(of_the_shape(name)) << name;
            EXPECT_TRUE(is_replacement_name(name)) << name;
            all.insert(name);
        }
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(FreshName, OnlyTheReplacementsOwnNamesAreOfTheKind) {
    for (const char* name : {"menu.ans", ".mcidwex", "mcidwex-0000.tmp", ".mcidwe-1.tmp", ""}) {
        EXPECT_FALSE(is_replacement_name(name)) << name;
    }
    EXPECT_TRUE(is_replacement_name(".mcidwex-0badc0de.tmp"));
}

TEST(FreshName, ANameIsInUseUntilItsFreshNamesGoes) {
    std::string name;
    {
        FreshNames names;
        name = names.draw();
        EXPECT_TRUE(FreshNames::in_use(name));
    }
    EXPECT_FALSE(FreshNames::in_use(name));
}

TEST(FreshName, TakeMakesAnEntryOfANameThatNoEntryHad) {
    testing::TempDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FreshNames names;
    std::vector<std::string> tried;
    std::string taken;
    // The first three names found taken, as another file of each name would have them.
    const int err = names.take(
        ".tmp",
        [&](const std::string& name) {
            tried.push_back(name);
            if (tried.size() <= 3) {
                errno = EEXIST;
                return false;
            }
            const int made =
                ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (made >= 0) ::close(made);
            return made >= 0;
        },
        taken);
    ::close(fd);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(tried.size(), 4u);
    EXPECT_EQ(taken, tried.back());
    EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()).size(), 4u);
    EXPECT_EQ(dir.snapshot(), (std::map<std::string, std::string>{{taken, ""}}));
}

TEST(FreshName, TakeStopsAtAnotherFailureAndAfterBoundedTries) {
    FreshNames names;
    std::string taken;
    int calls = 0;
    EXPECT_EQ(names.take(
                  ".tmp",
                  [&](const std::string&) {
                      ++calls;
                      errno = EACCES;
                      return false;
                  },
                  taken),
              EACCES);
    EXPECT_EQ(calls, 1);
    calls = 0;
    EXPECT_EQ(names.take(
                  ".tmp",
                  [&](const std::string&) {
                      ++calls;
                      errno = EEXIST;
                      return false;
                  },
                  taken),
              EEXIST);
    EXPECT_GT(calls, 1);
    EXPECT_LE(calls, 1000);
    EXPECT_TRUE(taken.empty());
}

}  // namespace
}  // namespace mcidwex
