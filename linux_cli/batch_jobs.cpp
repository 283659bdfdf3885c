#include "linux_cli/batch_jobs.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "base/error_sites.h"
#include "base/run_signals.h"
#include "linux_cli/item_survey.h"

namespace mcidwex {
namespace {

// How often the telling thread looks up from waiting: for the progress line and a signal.
constexpr std::chrono::milliseconds kLookUp{50};

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;

enum class SlotState { Waiting, Running, Done };

struct Slot {
    SlotState state = SlotState::Waiting;
    FileOutcome outcome;
};

// The place of an item: its directory, the part of its family before the name.
std::string_view place_of(const BatchItem& item) {
    const std::string_view family = item.family;
    return family.substr(0, family.rfind('/'));
}

class Pool {
  public:
    Pool(const std::vector<BatchItem>& items, std::size_t window,
         const std::function<FileOutcome(const BatchItem&)>& work)
        : items_(items), work_(work), slots_(items.size()), window_(window) {
        // Runs of items in one directory, in order.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i == 0 || place_of(items[i]) != place_of(items[i - 1])) {
                runs_.push_back({i, i, i});
            }
            runs_.back().end = i + 1;
        }
    }

    void run_worker() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopping_ || first_run_ >= runs_.size()) return;
            if (ending_requested() || deferred_signal() != 0) return;
            const std::optional<std::size_t> taken = take();
            if (!taken) {
                ++workers_waiting_;
                for_workers_.wait(lock);
                --workers_waiting_;
                continue;
            }
            const std::size_t i = *taken;
            const std::string& family = items_[i].family;
            const std::string place(place_of(items_[i]));
            lock.unlock();
            FileOutcome outcome = work_safely(items_[i]);
            lock.lock();
            slots_[i].outcome = std::move(outcome);
            slots_[i].state = SlotState::Done;
            busy_families_.erase(family);
            files_busy(items_[i], false);
            if (--busy_places_[place] == 0) busy_places_.erase(place);
            if (workers_waiting_ > 0) for_workers_.notify_all();
            if (i == awaited_) for_teller_.notify_one();
        }
    }
    // Waits until item i is done, or until the run is to stop; whether it is done.
    bool wait_for(std::size_t i, BatchReport& report) {
        std::unique_lock lock(mutex_);
        awaited_ = i;
        bool shown = false;
        for (;;) {
            // The progress line names a file once it is in progress.
            if (!shown && slots_[i].state != SlotState::Waiting) {
                shown = true;
                lock.unlock();
                report.waiting_for(items_[i].name);
                lock.lock();
            }
            if (slots_[i].state == SlotState::Done) break;
            if (ending_requested() || deferred_signal() != 0) {
                stop(lock);
                lock.unlock();
                report.stopping();
                return false;
            }
            for_teller_.wait_for(lock, kLookUp);
            lock.unlock();
            report.tick();
            lock.lock();
        }
        return true;
    }

    // With no worker thread: item i on the calling thread, unless the run is to stop.
    void work_here(std::size_t i) {
        if (ending_requested() || deferred_signal() != 0) return;
        {
            const std::lock_guard lock(mutex_);
            slots_[i].state = SlotState::Running;
        }
        FileOutcome outcome = work_safely(items_[i]);
        const std::lock_guard lock(mutex_);
        slots_[i].outcome = std::move(outcome);
        slots_[i].state = SlotState::Done;
    }

    void told(std::size_t i) {
        const std::lock_guard lock(mutex_);
        told_ = i + 1;
        if (workers_waiting_ > 0) for_workers_.notify_all();
    }

    void stop() {
        std::unique_lock lock(mutex_);
        stop(lock);
    }

    Slot& slot(std::size_t i) { return slots_[i]; }

  private:
    void stop(std::unique_lock<std::mutex>&) {
        stopping_ = true;
        for_workers_.notify_all();
    }

    struct Run {
        std::size_t begin;
        std::size_t next;  // its first item not yet taken
        std::size_t end;
    };

    // Whether another name of the item's file, or of its backup, is in progress.
    bool file_busy(const BatchItem& item) const {
        for (const ino_t inode : {item.inode, item.backup_inode}) {
            if (inode != 0 && busy_files_.count({item.device, inode}) != 0) return true;
        }
        return false;
    }
    void files_busy(const BatchItem& item, bool busy) {
        for (const ino_t inode : {item.inode, item.backup_inode}) {
            if (inode == 0) continue;
            if (busy) {
                busy_files_.insert({item.device, inode});
            } else {
                busy_files_.erase({item.device, inode});
            }
        }
    }

    // The next item to work on, within the window, not of a family in progress and not
    // another name of a file in progress: the first of a directory no other job works in, if
    // there is one, else the first. Files of one directory are created, linked and renamed
    // under its lock, so jobs spread over directories wait less for each other.
    std::optional<std::size_t> take() {
        while (first_run_ < runs_.size() && runs_[first_run_].next == runs_[first_run_].end) {
            ++first_run_;
        }
        std::optional<std::size_t> fallback;
        for (std::size_t r = first_run_; r < runs_.size(); ++r) {
            Run& run = runs_[r];
            if (run.begin >= told_ + window_) break;
            if (run.next == run.end || run.next >= told_ + window_) continue;
            if (busy_families_.count(items_[run.next].family) != 0) continue;
            if (file_busy(items_[run.next])) continue;
            if (busy_places_.count(std::string(place_of(items_[run.next]))) == 0) {
                return claim(run);
            }
            if (!fallback) fallback = r;
        }
        if (fallback) return claim(runs_[*fallback]);
        return std::nullopt;
    }

    std::size_t claim(Run& run) {
        const std::size_t i = run.next++;
        busy_families_.insert(items_[i].family);
        files_busy(items_[i], true);
        ++busy_places_[std::string(place_of(items_[i]))];
        slots_[i].state = SlotState::Running;
        if (i == awaited_) for_teller_.notify_one();
        return i;
    }

    FileOutcome work_safely(const BatchItem& item) {
        try {
            return work_(item);
        } catch (const Terminated&) {
            FileOutcome outcome;
            outcome.kind = FileOutcome::Kind::Interrupted;
            return outcome;
        } catch (const std::bad_alloc&) {
            return failure_outcome(FatalError(Error::OutOfMemory, kSites.batch_memory));
        }
    }

    const std::vector<BatchItem>& items_;
    const std::function<FileOutcome(const BatchItem&)>& work_;
    std::vector<Slot> slots_;
    std::size_t window_;
    std::mutex mutex_;
    // Workers wait for room in the window or for a family to be free; the telling thread
    // for the item it tells next. Each is woken only when that may have come.
    std::condition_variable for_workers_;
    std::condition_variable for_teller_;
    std::size_t workers_waiting_ = 0;
    std::size_t awaited_ = 0;
    std::vector<Run> runs_;
    std::size_t first_run_ = 0;  // runs before it are all taken
    std::size_t told_ = 0;
    bool stopping_ = false;
    std::set<std::string> busy_families_;
    std::set<std::pair<dev_t, ino_t>> busy_files_;
    std::map<std::string, int> busy_places_;
};

// The workers take no signal but those their own faults raise: the handling of Ctrl-C and
// the like stays with the telling thread.
class WorkerSignalMask {
  public:
    WorkerSignalMask() {
        sigset_t all;
        sigfillset(&all);
        for (const int own : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
            sigdelset(&all, own);
        }
        pthread_sigmask(SIG_BLOCK, &all, &before_);
    }
    ~WorkerSignalMask() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    WorkerSignalMask(const WorkerSignalMask&) = delete;
    WorkerSignalMask& operator=(const WorkerSignalMask&) = delete;

  private:
    sigset_t before_;
};

}  // namespace

unsigned jobs_asked(unsigned option) {
    if (option != 0) return std::min(option, kMostJobs);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? std::min(static_cast<unsigned>(online), kMostJobs) : 1;
}

RunOutcome run_jobs(const std::vector<BatchItem>& items, JobLimits limits, BatchReport& report,
                    const std::function<FileOutcome(const BatchItem&)>& work,
                    const std::function<void(const BatchItem&, FileOutcome&)>& after_told) {
    unsigned jobs = limits.jobs;
    if (jobs > items.size()) jobs = items.empty() ? 1 : static_cast<unsigned>(items.size());
    Pool pool(items, limits.ahead_per_job * jobs, work);
    std::vector<std::thread> workers;
    {
        const WorkerSignalMask mask;
        // A thread the system refuses (a task limit) leaves the work to those started, or
        // to this thread.
        try {
            for (unsigned j = 0; j < jobs; ++j) {
                workers.emplace_back([&pool] { pool.run_worker(); });
            }
        } catch (const std::system_error&) {
        }
    }
    // Output that fails, or a listing cut short by a signal, ends the run: the workers first.
    const auto tell = [&](std::size_t i) {
        FileOutcome& outcome = pool.slot(i).outcome;
        try {
            if (after_told) after_told(items[i], outcome);
        } catch (const FatalError& error) {
            outcome = failure_outcome(error);
        }
        report.tell(items[i].name, outcome);
        outcome = FileOutcome();
    };
    std::size_t i = 0;
    try {
        for (; i < items.size(); ++i) {
            if (workers.empty()) pool.work_here(i);
            if (!pool.wait_for(i, report)) break;
            tell(i);
            pool.told(i);
        }
        pool.stop();
        for (std::thread& worker : workers) worker.join();
        // Stopped: what was done is told in order, what was never started is not reached.
        for (; i < items.size(); ++i) {
            if (pool.slot(i).state == SlotState::Done) tell(i);
        }
    } catch (...) {
        pool.stop();
        for (std::thread& worker : workers) {
            if (worker.joinable()) worker.join();
        }
        throw;
    }
    RunOutcome outcome;
    outcome.signal = signal_to_end_by();
    report.finish(outcome.signal != 0);
    outcome.status = report.status();
    return outcome;
}

}  // namespace mcidwex
