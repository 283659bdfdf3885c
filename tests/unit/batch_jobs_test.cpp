// The batch's jobs against their contract: every item is worked on once, its outcome told on
// the calling thread in the order of the items whatever the number of jobs, two items of one
// family never at once, no more jobs in one directory at once than the cap, no item started
// beyond the window ahead of the one told next; a remembered signal lets the files in progress
// finish and starts no other, and the summary still counts every item of the source.
#include "linux_cli/batch_jobs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/run_signals.h"
#include "linux_cli/item_source.h"
#include "linux_cli/status_line.h"

namespace mcidwex {
namespace {

// Items in `places` directories, each file with `backups` backups of its family beside it:
// "d0/f0.ans", "d0/f0.ans.bak", ..., in the order a walk lists them.
std::vector<BatchItem> items_in(std::size_t places, std::size_t files, std::size_t backups) {
    std::vector<BatchItem> items;
    for (std::size_t d = 0; d < places; ++d) {
        for (std::size_t f = 0; f < files; ++f) {
            std::string name = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".ans";
            const std::string family = "1:" + std::to_string(100 + d) + "/f" + std::to_string(f);
            for (std::size_t b = 0; b <= backups; ++b) {
                BatchItem item;
                item.kind = BatchItem::Kind::Found;
                item.name = name;
                item.family = family;
                item.directory_device = 1;
                item.directory_inode = 100 + d;
                items.push_back(item);
                name += ".bak";
            }
        }
    }
    return items;
}

// The items, handed over as a walk hands them over: a copy at a time, on the job that asks.
class ListedItems final : public ItemSource {
  public:
    explicit ListedItems(const std::vector<BatchItem>& items) : items_(items) {}
    bool next(BatchItem& item) override {
        if (next_ == items_.size()) return false;
        item = items_[next_++];
        return true;
    }
    FileOutcome other_name_note(const std::string& first) const override {
        FileOutcome note;
        note.kind = FileOutcome::Kind::Note;
        note.text = "another name of " + first;
        return note;
    }

  private:
    const std::vector<BatchItem>& items_;
    std::size_t next_ = 0;
};

// What the report printed (every file's line: verbose) and how the run ended.
struct Told {
    std::string lines;
    RunOutcome outcome;
};

Told run(const std::vector<BatchItem>& items, JobLimits limits,
         const std::function<FileOutcome(const BatchItem&)>& work,
         const std::function<void(const std::string&, FileOutcome&)>& after_told = {}) {
    const FileHandle err(::memfd_create("err", MFD_CLOEXEC));
    StatusLine line(err.fd());
    BatchReport report(line, Verbosity::Verbose, "converted", false);
    ListedItems source(items);
    Told told;
    told.outcome = run_jobs(source, limits, report, work, after_told);
    told.lines.resize(static_cast<std::size_t>(::lseek(err.fd(), 0, SEEK_END)));
    EXPECT_EQ(::pread(err.fd(), told.lines.data(), told.lines.size(), 0),
              static_cast<ssize_t>(told.lines.size()));
    return told;
}

// A few codes per file, by its place in the list, so that every line is the item's own.
FileOutcome changed(std::size_t codes) {
    FileOutcome outcome;
    outcome.kind = FileOutcome::Kind::Changed;
    outcome.codes = codes;
    return outcome;
}

// An item's place in the list, by its name (each is the only one of its name).
std::size_t index_of(const std::vector<BatchItem>& items, const std::string& name) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].name == name) return i;
    }
    ADD_FAILURE() << name << " is no item";
    return items.size();
}

std::string expected_lines(const std::vector<BatchItem>& items) {
    std::string lines;
    std::uint64_t codes = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        lines += "mcidwex: " + items[i].name + ": converted (" + counted(i % 7, "code") + ")\n";
        codes += i % 7;
    }
    return lines + counted(items.size(), "file") + ": " + std::to_string(items.size()) +
           " converted (" + counted(codes, "code") + "), 0 unchanged, 0 skipped, 0 failed\n";
}

// What the work of the jobs saw: each item's calls, the families in progress at once, and
// items started too far ahead.
struct Watch {
    std::mutex mutex;
    std::vector<int> calls;
    std::set<std::string> families_busy;
    std::map<std::uint64_t, std::size_t> jobs_in;  // directory inode: jobs working in it
    std::vector<std::string> faults;
    std::atomic<std::size_t> told{0};  // after_told calls so far
};

TEST(BatchJobs, EachItemOnceToldInListOrderWithOneFamilyAtATimeAndWithinTheWindow) {
    struct Case {
        unsigned jobs;
        std::size_t ahead_per_job;
        std::size_t places, files, backups;
        std::size_t per_directory = kJobsPerDirectory;
    };
    for (const Case& c :
         {Case{1, 256, 3, 20, 1}, Case{4, 256, 1, 50, 3}, Case{8, 256, 16, 10, 2},
          Case{8, 2, 4, 25, 1}, Case{3, 1, 2, 30, 0}, Case{16, 256, 1, 1, 40},
          Case{64, 4, 40, 3, 1}, Case{16, 256, 1, 400, 0}, Case{12, 64, 3, 100, 0, 1}}) {
        SCOPED_TRACE(std::to_string(c.jobs) + " jobs, " + std::to_string(c.ahead_per_job) +
                     " ahead each, " + std::to_string(c.places) + " places");
        const std::vector<BatchItem> items = items_in(c.places, c.files, c.backups);
        const std::size_t window = c.ahead_per_job * std::min<std::size_t>(c.jobs, items.size());
        Watch watch;
        watch.calls.assign(items.size(), 0);
        const std::thread::id caller = std::this_thread::get_id();
        const Told told = run(
            items,
            {.jobs = c.jobs, .ahead_per_job = c.ahead_per_job, .per_directory = c.per_directory},
            [&](const BatchItem& item) {
                const std::size_t i = index_of(items, item.name);
                {
                    const std::lock_guard lock(watch.mutex);
                    ++watch.calls[i];
                    if (!watch.families_busy.insert(item.family).second) {
                        watch.faults.push_back(item.name + " while its family was in progress");
                    }
                    if (i >= watch.told.load() + window) {
                        watch.faults.push_back(item.name + " started beyond the window");
                    }
                    if (++watch.jobs_in[item.directory_inode] > c.per_directory) {
                        watch.faults.push_back(item.name + " beyond the cap of its directory");
                    }
                }
                // A little work, so that the jobs overlap.
                volatile std::size_t worked = 0;
                for (std::size_t k = 0; k < 20'000; ++k) worked = worked + k;
                const std::lock_guard lock(watch.mutex);
                watch.families_busy.erase(item.family);
                --watch.jobs_in[item.directory_inode];
                return changed(i % 7);
            },
            [&](const std::string& name, FileOutcome&) {
                if (std::this_thread::get_id() != caller) {
                    const std::lock_guard lock(watch.mutex);
                    watch.faults.push_back(name + " told on another thread");
                }
                if (index_of(items, name) != watch.told.load()) {
                    const std::lock_guard lock(watch.mutex);
                    watch.faults.push_back(name + " told out of order");
                }
                ++watch.told;
            });
        EXPECT_EQ(watch.faults, std::vector<std::string>{});
        EXPECT_EQ(watch.calls, std::vector<int>(items.size(), 1));
        EXPECT_EQ(told.lines, expected_lines(items));
        EXPECT_EQ(told.outcome.status, 0);
        EXPECT_EQ(told.outcome.signal, 0);
    }
}

// The item's own failure, the data written after it is told failing, a work cut short by a
// signal and memory running out: each is that item's outcome, told in its turn; the status is
// the first failure's number.
TEST(BatchJobs, EachItemsFailureIsItsOwnOutcomeInItsTurn) {
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        const std::vector<BatchItem> items = items_in(2, 3, 0);
        const Told told = run(
            items, {.jobs = jobs},
            [&](const BatchItem& item) -> FileOutcome {
                const std::size_t i = index_of(items, item.name);
                if (i == 1) throw Terminated{SIGTERM};
                if (i == 2) throw std::bad_alloc();
                if (i == 3) {
                    FileOutcome failed;
                    failed.kind = FileOutcome::Kind::Failed;
                    failed.number = 53;
                    failed.text = "File not found";
                    return failed;
                }
                return changed(i % 7);
            },
            [&](const std::string& name, FileOutcome&) {
                if (index_of(items, name) == 4) fail(Error::DiskFull, {0x0999, 0x0010});
            });
        EXPECT_EQ(told.lines,
                  "mcidwex: d0/f0.ans: converted (0 codes)\n"
                  "mcidwex: d0/f2.ans: Out of memory\n"
                  "mcidwex: d1/f0.ans: File not found\n"
                  "mcidwex: d1/f1.ans: Disk full\n"
                  "mcidwex: d1/f2.ans: converted (5 codes)\n"
                  "6 files: 2 converted (5 codes), 0 unchanged, 0 skipped, 3 failed, "
                  "1 interrupted, left as it was\n");
        EXPECT_EQ(told.outcome.status, 7);
    }
}

// Two names of one file never run at once: hard links in other directories, a backup that
// is another name of its file, and a backup that is another item's file. An item whose file
// is its own backup is no other item: it is worked on, not waited for.
TEST(BatchJobs, NamesOfOneFileNeverRunAtOnceAndAFileItsOwnBackupRuns) {
    for (const unsigned jobs : {1u, 8u}) {
        SCOPED_TRACE(jobs);
        std::vector<BatchItem> items = items_in(12, 6, 0);
        for (std::size_t i = 0; i < items.size(); ++i) {
            items[i].device = 7;
            items[i].inode = 1000 + i % 5;  // five files, each under many names
        }
        items[3].backup_inode = items[3].inode;
        items[10].backup_inode = 1000 + 2;
        std::mutex mutex;
        std::set<ino_t> busy;
        std::vector<std::string> faults;
        const Told told = run(items, {.jobs = jobs}, [&](const BatchItem& item) {
            const std::size_t i = index_of(items, item.name);
            std::set<ino_t> inodes{item.inode};
            if (item.backup_inode != 0) inodes.insert(item.backup_inode);
            {
                const std::lock_guard lock(mutex);
                for (const ino_t inode : inodes) {
                    if (!busy.insert(inode).second) {
                        faults.push_back(item.name + " while another name was in progress");
                    }
                }
            }
            volatile std::size_t worked = 0;
            for (std::size_t k = 0; k < 20'000; ++k) worked = worked + k;
            const std::lock_guard lock(mutex);
            for (const ino_t inode : inodes) busy.erase(inode);
            return changed(i % 7);
        });
        EXPECT_EQ(faults, std::vector<std::string>{});
        EXPECT_TRUE(
            told.lines.ends_with("\n72 files: 72 converted (211 codes), 0 unchanged, "
                                 "0 skipped, 0 failed\n"))
            << told.lines;
    }
}

// With --force a file's conversion leaves its original under its backup's name, which may be
// an item of its own (given by name, or walked with --force): that item and another name of
// the original then name one file, and so on down a chain of backups; they never run at
// once. Each work here does to the names what a conversion does, and looks at the file its
// name holds when it starts. Each group is a file `a/f` with a hard link `b/f` and the
// backups listed, in the order given.
TEST(BatchJobs, ABackupNameThatComesToHoldAnotherItemsFileNeverRunsBesideItsOtherNames) {
    const std::vector<std::vector<std::string>> orders = {
        {"a/f", "b/f", "a/f.bak"},
        {"a/f", "a/f.bak", "a/f.bak.bak", "b/f"},
        {"a/f", "a/f.bak", "a/f.bak.bak", "a/z/f"},
    };
    for (const std::vector<std::string>& order : orders) {
        for (const unsigned jobs : {1u, 8u}) {
            SCOPED_TRACE(order.back() + " " + std::to_string(jobs));
            std::vector<BatchItem> items;
            std::map<std::string, ino_t> names;
            std::size_t codes = 0;
            for (std::size_t g = 0; g < 40; ++g) {
                const std::string group = std::to_string(g) + "/";
                const auto inode_of = [&](const std::string& name) -> ino_t {
                    if (name == "a/f.bak") return 5000 + g;
                    if (name == "a/f.bak.bak") return 7000 + g;
                    return 2000 + g;  // a/f and its other names
                };
                for (const std::string& name : order) {
                    BatchItem item;
                    item.kind = BatchItem::Kind::Found;
                    item.name = group + name;
                    item.family = "f";
                    item.directory_device = item.device = 1;
                    const std::string dir = name.substr(0, name.rfind('/'));
                    item.directory_inode = 100 + 3 * g + (dir == "a" ? 0 : dir == "b" ? 1 : 2);
                    item.inode = inode_of(name);
                    const std::string backup = name + ".bak";
                    if (std::find(order.begin(), order.end(), backup) != order.end()) {
                        item.backup_inode = inode_of(backup);
                    }
                    names[item.name] = item.inode;
                    codes += items.size() % 7;
                    items.push_back(item);
                }
            }
            std::mutex mutex;
            ino_t made = 9000;
            std::set<ino_t> busy;
            std::vector<std::string> faults;
            const Told told = run(items, {.jobs = jobs}, [&](const BatchItem& item) {
                const std::size_t i = index_of(items, item.name);
                ino_t file = 0;
                {
                    const std::lock_guard lock(mutex);
                    file = names[item.name];
                    if (!busy.insert(file).second) faults.push_back(item.name + " beside another");
                }
                volatile std::size_t worked = 0;
                for (std::size_t k = 0; k < 20'000; ++k) worked = worked + k;
                const std::lock_guard lock(mutex);
                busy.erase(file);
                names[item.name + ".bak"] = file;
                names[item.name] = ++made;
                return changed(i % 7);
            });
            EXPECT_EQ(faults, std::vector<std::string>{});
            const std::string files = std::to_string(items.size());
            EXPECT_TRUE(told.lines.ends_with("\n" + files + " files: " + files + " converted (" +
                                             std::to_string(codes) +
                                             " codes), 0 unchanged, 0 skipped, 0 failed\n"))
                << told.lines;
        }
    }
}

// Signal handling for one test, and none of its remembered signal left for the next.
class SignalsForOneTest {
  public:
    SignalsForOneTest() : signals_(std::in_place, BreakKey::FinishesTheFile) {}
    ~SignalsForOneTest() {
        signals_.reset();
        const RunSignals forgets_what_came(BreakKey::Deferred);
    }

  private:
    std::optional<RunSignals> signals_;
};

// In one directory the items start in their order. The sixth raises the signal; every later one
// that starts holds on until the signal is remembered, so it is in progress then: at most one
// per other job, and none starts afterwards.
TEST(BatchJobs, ARememberedSignalLetsTheFilesInProgressFinishAndStartsNoOther) {
    for (const unsigned jobs : {1u, 6u, 32u}) {
        SCOPED_TRACE(jobs);
        const std::vector<BatchItem> items = items_in(1, 200, 0);
        std::vector<std::atomic<int>> state(items.size());  // 1 started, 2 finished
        Told told;
        {
            const SignalsForOneTest signals;
            told = run(items, {.jobs = jobs}, [&](const BatchItem& item) {
                const std::size_t i = index_of(items, item.name);
                state[i] = 1;
                if (i == 5) ::kill(::getpid(), SIGTERM);
                if (i >= 5) {
                    while (deferred_signal() == 0) std::this_thread::yield();
                }
                state[i] = 2;
                return changed(i % 7);
            });
        }
        std::string done_lines;
        std::size_t done = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_NE(state[i], 1) << items[i].name << " cut short";
            if (state[i] != 2) continue;
            EXPECT_EQ(done, i) << items[i].name << " started after a later one was not";
            ++done;
            done_lines +=
                "mcidwex: " + items[i].name + ": converted (" + counted(i % 7, "code") + ")\n";
        }
        EXPECT_GE(done, 6u);
        EXPECT_LE(done, 5u + jobs);
        EXPECT_TRUE(told.lines.starts_with(done_lines)) << told.lines;
        EXPECT_NE(told.lines.find(", " + std::to_string(items.size() - done) + " not reached\n"),
                  std::string::npos)
            << told.lines;
        EXPECT_EQ(told.outcome.signal, SIGTERM);
    }
}

TEST(BatchJobs, TheJobsAskedAreTheOptionsElseOnePerProcessorAtMostTheLimit) {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(jobs_asked(0), std::min<unsigned>(static_cast<unsigned>(online), kMostJobs));
    EXPECT_EQ(jobs_asked(1), 1u);
    EXPECT_EQ(jobs_asked(8), 8u);
    EXPECT_EQ(jobs_asked(kMostJobs), kMostJobs);
    EXPECT_EQ(jobs_asked(kMostJobs + 1), kMostJobs);
    EXPECT_EQ(jobs_asked(100000), kMostJobs);
}

}  // namespace
}  // namespace mcidwex
