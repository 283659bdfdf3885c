#include "linux_cli/batch_jobs.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "base/run_signals.h"
#include "linux_cli/error_segment.h"
#include "linux_cli/item_survey.h"

namespace mcidwex {
namespace {

// How often the telling thread looks up from waiting: for the progress line and a signal.
constexpr std::chrono::milliseconds kLookUp{50};
// Items that may be done ahead of the one to be told next, per job: enough to keep every job
// busy past a slow file, few enough to bound the descriptors and memory the results hold.
constexpr std::size_t kAheadPerJob = 8;
constexpr Site kSiteMemory{kLinuxSegment, 0x0080};

enum class SlotState { Waiting, Running, Done };

struct Slot {
    SlotState state = SlotState::Waiting;
    FileOutcome outcome;
};

class Pool {
  public:
    Pool(const std::vector<BatchItem>& items, unsigned jobs,
         const std::function<FileOutcome(const BatchItem&)>& work)
        : items_(items), work_(work), slots_(items.size()), window_(kAheadPerJob * jobs) {}

    void run_worker() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopping_ || next_ >= items_.size()) return;
            if (ending_requested() || deferred_signal() != 0) return;
            const std::size_t i = next_;
            const std::string& family = items_[i].family;
            if (i >= told_ + window_ || (!family.empty() && busy_.count(family) != 0)) {
                changed_.wait(lock);
                continue;
            }
            ++next_;
            if (!family.empty()) busy_.insert(family);
            slots_[i].state = SlotState::Running;
            lock.unlock();
            FileOutcome outcome = work_safely(items_[i]);
            lock.lock();
            slots_[i].outcome = std::move(outcome);
            slots_[i].state = SlotState::Done;
            if (!family.empty()) busy_.erase(family);
            changed_.notify_all();
        }
    }

    // Waits until item i is done, or until the run is to stop; whether it is done.
    bool wait_for(std::size_t i, BatchReport& report) {
        std::unique_lock lock(mutex_);
        while (slots_[i].state != SlotState::Done) {
            if (ending_requested() || deferred_signal() != 0) {
                stop(lock);
                report.stopping();
                return false;
            }
            changed_.wait_for(lock, kLookUp);
            lock.unlock();
            report.tick();
            lock.lock();
        }
        return true;
    }

    void told(std::size_t i) {
        const std::lock_guard lock(mutex_);
        told_ = i + 1;
        changed_.notify_all();
    }

    void stop() {
        std::unique_lock lock(mutex_);
        stop(lock);
    }

    Slot& slot(std::size_t i) { return slots_[i]; }

  private:
    void stop(std::unique_lock<std::mutex>&) {
        stopping_ = true;
        changed_.notify_all();
    }

    FileOutcome work_safely(const BatchItem& item) {
        try {
            return work_(item);
        } catch (const Terminated&) {
            FileOutcome outcome;
            outcome.kind = FileOutcome::Kind::Interrupted;
            return outcome;
        } catch (const std::bad_alloc&) {
            return failure_outcome(FatalError(Error::OutOfMemory, kSiteMemory));
        }
    }

    const std::vector<BatchItem>& items_;
    const std::function<FileOutcome(const BatchItem&)>& work_;
    std::vector<Slot> slots_;
    std::size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::size_t told_ = 0;
    bool stopping_ = false;
    std::set<std::string> busy_;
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

unsigned default_jobs() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

RunOutcome run_jobs(const std::vector<BatchItem>& items, unsigned jobs, BatchReport& report,
                    const std::function<FileOutcome(const BatchItem&)>& work,
                    const std::function<void(const BatchItem&, FileOutcome&)>& after_told) {
    if (jobs > items.size()) jobs = items.empty() ? 1 : static_cast<unsigned>(items.size());
    Pool pool(items, jobs, work);
    std::vector<std::thread> workers;
    {
        const WorkerSignalMask mask;
        for (unsigned j = 0; j < jobs; ++j) workers.emplace_back([&pool] { pool.run_worker(); });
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
            report.waiting_for(items[i].name);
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
