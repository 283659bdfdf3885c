#include "linux_cli/batch_jobs.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/descriptor_table.h"
#include "base/run_signals.h"
#include "core/thread_spares.h"
#include "linux_cli/descriptor_budget.h"
#include "linux_cli/shown_names.h"

namespace mcidwex {
namespace {

// How often the telling thread looks up from waiting: for the progress line and a signal.
constexpr std::chrono::milliseconds kLookUp{20};
// Items the source hands over at a time, at most; the telling thread is woken for as many
// outcomes at once.
constexpr std::size_t kChunk = 64;

using Place = std::pair<dev_t, ino_t>;

enum class SlotState { Waiting, Running, Done };

// Items a job takes from a run at a time, under the lock once: the jobs in one directory
// still start its items in their order, one at a time, without the lock.
constexpr std::size_t kClaims = 32;

constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);

// A directory with items in the window: the jobs working in it.
struct PlaceState {
    std::size_t running = 0;
    std::size_t runs = 0;  // of the window, in it
};

// An item of the window. Its state is read without the lock: a job starts and finishes it
// alone, and the telling thread takes it once it is done.
struct Slot {
    BatchItem item;
    std::atomic<SlotState> state{SlotState::Waiting};
    FileOutcome outcome;
    // The latest earlier items of the groups of its family, its file and its backup, kNoItem
    // for none: it starts once they are done, so two never run at once.
    std::array<std::size_t, 3> after{kNoItem, kNoItem, kNoItem};

    Slot() = default;
    Slot(Slot&& other) noexcept { *this = std::move(other); }
    Slot& operator=(Slot&& other) noexcept {
        item = std::move(other.item);
        state.store(other.state.load(std::memory_order_relaxed), std::memory_order_relaxed);
        outcome = std::move(other.outcome);
        after = other.after;
        return *this;
    }
    ~Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
};

// The window's slots, oldest first, in blocks that are kept for reuse: a slot is filled and
// emptied under the pool's lock, where an allocation for each (a deque's, for items this
// large) would hold every other job up. A slot stays where it is until it is emptied.
class SlotWindow {
  public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    Slot& operator[](std::size_t i) {
        const std::size_t at = head_ + i;
        return blocks_[at / kBlock][at % kBlock];
    }
    Slot& front() { return (*this)[0]; }
    void push_back(Slot&& slot) {
        if ((head_ + size_) / kBlock == blocks_.size()) {
            if (spare_.empty()) {
                blocks_.push_back(std::make_unique<Slot[]>(kBlock));
            } else {
                blocks_.push_back(std::move(spare_.back()));
                spare_.pop_back();
            }
        }
        (*this)[size_] = std::move(slot);
        ++size_;
    }
    // The oldest slot, emptied already.
    void pop_front() {
        ++head_;
        --size_;
        if (head_ == kBlock) {
            spare_.push_back(std::move(blocks_.front()));
            blocks_.pop_front();
            head_ = 0;
        }
    }
    void clear() {
        blocks_.clear();
        spare_.clear();
        head_ = 0;
        size_ = 0;
    }

  private:
    static constexpr std::size_t kBlock = 64;
    std::deque<std::unique_ptr<Slot[]>> blocks_;
    std::vector<std::unique_ptr<Slot[]>> spare_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// Consecutive items of one directory in the window, its directory pinned open meanwhile.
struct Run {
    Run(std::size_t first, Place where, PlaceState* at, std::shared_ptr<const WalkedDirectory> pin)
        : next(first), end(first + 1), place(where), state(at), pinned(std::move(pin)) {}
    // Its first item not yet taken: the jobs in it take the next by moving it on.
    std::atomic<std::size_t> next;
    std::size_t end;
    Place place;
    PlaceState* state;
    std::shared_ptr<const WalkedDirectory> pinned;
    std::size_t jobs = 0;  // in it now: it stays until they leave
};

// What an item taken from a run waits for: the states of the earlier items it comes after
// (null where told already). A slot told meanwhile may hold another item by the time it is
// read: then the item looks not ready, and is left for the next take.
struct Claim {
    std::size_t seq = 0;
    Slot* slot = nullptr;
    std::array<const std::atomic<SlotState>*, 3> after{};
    bool ready() const {
        return std::all_of(after.begin(), after.end(), [](const std::atomic<SlotState>* state) {
            return state == nullptr || state->load(std::memory_order_acquire) == SlotState::Done;
        });
    }
};

// Keys of the families and files of the window's items, for what an item comes after: a
// family by its directory and name, a file by its device and inode. Two keys that meet by
// chance only make one item wait for another.
std::uint64_t mixed(std::uint64_t a, std::uint64_t b) {
    return (a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2))) * 0xff51afd7ed558ccdULL;
}
std::uint64_t family_key(const BatchItem& item) {
    return mixed(mixed(item.directory_device, item.directory_inode),
                 std::hash<std::string>{}(item.family));
}
std::uint64_t file_key(dev_t device, ino_t inode) {
    return mixed(mixed(device, inode), 1);
}

struct PoolSizes {
    unsigned jobs = 1;
    std::size_t items = 1;        // held at once, at most
    std::size_t directories = 1;  // runs of a directory in the window, at most
    std::size_t per_directory = 1;
    bool only_reads = false;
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

// The pool's lock: held for a hand-off only, a microsecond or so, by many jobs in turn. One
// that waits for it spins a little before it sleeps, as a sleep and a wake-up are system
// calls that cost more than the wait.
class PoolMutex {
  public:
    PoolMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~PoolMutex() { pthread_mutex_destroy(&mutex_); }
    PoolMutex(const PoolMutex&) = delete;
    PoolMutex& operator=(const PoolMutex&) = delete;
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

  private:
    pthread_mutex_t mutex_;
};

bool asked_to_stop() {
    return ending_requested() || deferred_signal() != 0;
}

class Pool {
  public:
    enum class Turn { Told, Over, Stop };

    Pool(ItemSource& source, PoolSizes sizes,
         const std::function<FileOutcome(const BatchItem&)>& work)
        : source_(source),
          sizes_(sizes),
          work_(work),
          chunk_(std::clamp<std::size_t>(sizes.items / 4, 1, kChunk)) {}
    ~Pool() { join(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Starts the first job; when the system refuses it, the calling thread works alone.
    void start() {
        const WorkerSignalMask mask;
        const std::lock_guard lock(mutex_);
        threads_.reserve(sizes_.jobs);
        alone_ = !start_worker();
    }

    // Waits until the item to tell next is done, and moves it and the done ones after it
    // into `told`; or says that all are told (Over) or that the run is to stop.
    Turn wait_for_told(std::vector<Slot>& told, BatchReport& report, ShownNames& names) {
        std::unique_lock lock(mutex_);
        for (;;) {
            report.found(listed_files_);
            if (!window_.empty() && window_.front().state == SlotState::Done) {
                // The progress line names the next file to tell, also one done at once.
                const bool unnamed = shown_ != told_;
                shown_ = told_;
                hand_over(told, lock);
                if (unnamed) report.waiting_for(names.of(told.front().item));
                return Turn::Told;
            }
            if (source_done_ && window_.empty() && !producing_) return Turn::Over;
            if (stopping_ || asked_to_stop()) return Turn::Stop;
            if (alone_) {
                step(lock);
                continue;
            }
            // The progress line names a file once it is in progress.
            if (!window_.empty() && window_.front().state == SlotState::Running &&
                shown_ != told_) {
                shown_ = told_;
                const std::string name = names.of(window_.front().item);
                lock.unlock();
                report.waiting_for(name);
                lock.lock();
                continue;
            }
            teller_waiting_ = true;
            draw_due_ = report.next_draw();
            for_teller_.wait_for(lock, kLookUp);
            teller_waiting_ = false;
            lock.unlock();
            report.tick();
            lock.lock();
        }
    }

    // The items handed over last are told: room for as many more.
    void told(std::size_t items) {
        const std::lock_guard lock(mutex_);
        telling_ -= items;
        if (workers_waiting_ > 0 && can_produce()) for_workers_.notify_one();
    }

    // No item starts any more; the jobs end once their files are done.
    void stop() {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for_workers_.notify_all();
    }

    void join() {
        std::vector<std::thread> threads;
        {
            std::unique_lock lock(mutex_);
            no_more_threads_ = true;
            stopping_ = true;
            for_workers_.notify_all();
            // Jobs being started are joined too.
            while (starting_ > 0) for_teller_.wait(lock);
            threads.swap(threads_);
        }
        for (std::thread& thread : threads) thread.join();
    }

    // After join(): the items done, in order (the others were never started).
    void take_rest(std::vector<Slot>& told) {
        for (std::size_t i = 0; i < window_.size(); ++i) {
            if (window_[i].state == SlotState::Done) told.push_back(std::move(window_[i]));
        }
        window_.clear();
        runs_.clear();
        places_.clear();
    }

    // After join(): counts the files the source still holds, unless a signal ends the run
    // at once meanwhile.
    void count_the_rest() {
        if (source_done_) return;
        if (held_) {
            if (counts_as_file(*held_)) ++listed_files_;
            held_.reset();
        }
        try {
            BatchItem item;
            while (!checkpoint_due() && source_.next(item)) {
                if (counts_as_file(item)) ++listed_files_;
            }
        } catch (const std::bad_alloc&) {
            // Counted as far as memory allowed.
        }
    }

    std::size_t listed_files() const { return listed_files_; }
    std::exception_ptr source_failure() const { return source_failure_; }
    bool out_of_memory() {
        const std::lock_guard lock(mutex_);
        return out_of_memory_;
    }

  private:
    // --- under mutex_ ---

    bool start_worker() {
        if (no_more_threads_) return false;
        try {
            threads_.emplace_back([this] { run_worker(); });
        } catch (const std::system_error&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Jobs for the items, up to those asked, started without the lock: a start costs tens of
    // microseconds, which every other job would wait for.
    void start_jobs(std::unique_lock<PoolMutex>& lock) {
        const std::size_t wanted = std::min<std::size_t>(sizes_.jobs, running_ + untaken_);
        const std::size_t have = threads_.size() + starting_;
        if (alone_ || no_more_threads_ || start_failed_ || wanted <= have) return;
        const std::size_t count = wanted - have;
        starting_ += count;
        lock.unlock();
        std::vector<std::thread> started;
        try {
            started.reserve(count);
            while (started.size() < count) started.emplace_back([this] { run_worker(); });
        } catch (const std::system_error&) {
            // The run goes on with those started.
        } catch (const std::bad_alloc&) {
        }
        lock.lock();
        if (started.size() < count) start_failed_ = true;
        for (std::thread& thread : started) threads_.push_back(std::move(thread));  // reserved
        starting_ -= count;
        if (starting_ == 0 && no_more_threads_) for_teller_.notify_all();
    }

    void run_worker() {
        const ThreadSpares spares;
        std::unique_lock lock(mutex_);
        while (!over()) {
            try {
                if (step(lock)) continue;
            } catch (const std::bad_alloc&) {
                ran_out_of_memory(lock);
                continue;
            }
            // Nothing to take: the telling thread makes room, if room is what is missing.
            if (teller_waiting_ && !window_.empty() && window_.front().state == SlotState::Done &&
                !room()) {
                for_teller_.notify_one();
            }
            ++workers_waiting_;
            for_workers_.wait(lock);
            --workers_waiting_;
        }
    }

    // Nothing left for a job to start.
    bool over() const {
        return stopping_ || asked_to_stop() || (source_done_ && untaken_ == 0 && !producing_);
    }

    // One thing to do: more items when the window runs low, else an item worked on. False
    // when there was nothing.
    bool step(std::unique_lock<PoolMutex>& lock) {
        if (stopping_ || asked_to_stop()) return false;
        // The source's work ahead first, where other jobs can use it: it is what the next
        // items wait for.
        if (sizes_.jobs > 1 && source_.work_waiting()) {
            lock.unlock();
            source_.work_ahead();
            lock.lock();
            return true;  // the lock was let go: what is left to do is looked at again
        }
        // The source is read by one job at a time, and is what every other job waits for:
        // it is kept at while the window is less than half full.
        if (can_produce() && untaken_ < sizes_.items / 2 + 2 * sizes_.jobs) {
            produce(lock);
            return true;
        }
        if (work_in_run(lock)) return true;
        if (can_produce()) {
            produce(lock);
            return true;
        }
        return false;
    }

    Slot& slot(std::size_t seq) { return window_[seq - told_]; }

    // Room for more items: the window counts those handed over until they are told.
    bool room() const {
        const std::size_t held = window_.size() + telling_;
        return (held + chunk_ <= sizes_.items || held == 0) && runs_.size() < sizes_.directories;
    }
    bool can_produce() const { return !producing_ && !source_done_ && room(); }

    // Whether the items the slot comes after are all done.
    bool may_start(Slot& s) {
        return std::all_of(s.after.begin(), s.after.end(), [&](std::size_t earlier) {
            return earlier == kNoItem || earlier < told_ ||
                   slot(earlier).state.load(std::memory_order_acquire) == SlotState::Done;
        });
    }

    // The run whose first item not yet taken may start now: the first of a directory no
    // other job works in, if there is one, else the first of a directory with fewer jobs
    // than the cap. What it comes after must be done.
    std::optional<std::size_t> free_run() {
        while (first_open_ < runs_.size() && runs_[first_open_].next == runs_[first_open_].end) {
            ++first_open_;
        }
        std::optional<std::size_t> fallback;
        const PlaceState* previous = nullptr;
        for (std::size_t r = first_open_; r < runs_.size(); ++r) {
            const Run& run = runs_[r];
            const std::size_t next = run.next.load(std::memory_order_relaxed);
            if (next == run.end) continue;
            // A later run of the same directory waits behind its first.
            if (previous == run.state) continue;
            previous = run.state;
            const std::size_t jobs_there = run.state->running;
            if (jobs_there >= sizes_.per_directory) continue;
            if (!may_start(slot(next))) continue;
            if (jobs_there == 0) return r;
            if (!fallback) fallback = r;
        }
        return fallback;
    }
    bool take_possible() { return free_run().has_value(); }

    // Joins a run that may start and works on its items in order, taking each without the
    // lock as long as it may start, up to kClaims; the other jobs in the run take theirs
    // from the same place, so a directory's items start in their order. `wake` another job,
    // once the lock is let go (a wake-up is a system call, which every job waiting for the
    // lock would wait for too). False when no run may start.
    bool work_in_run(std::unique_lock<PoolMutex>& lock) {
        const std::optional<std::size_t> r = free_run();
        if (!r) return false;
        Run& run = runs_[*r];  // stays while a job is in it
        ++run.jobs;
        ++run.state->running;
        ++running_;
        std::array<Claim, kClaims> claims;
        const std::size_t first = run.next.load(std::memory_order_relaxed);
        const std::size_t count = std::min(kClaims, run.end - first);
        for (std::size_t i = 0; i < count; ++i) {
            Claim& claim = claims[i];
            claim.seq = first + i;
            claim.slot = &slot(claim.seq);
            for (std::size_t k = 0; k < claim.after.size(); ++k) {
                const std::size_t earlier = claim.slot->after[k];
                claim.after[k] =
                    earlier == kNoItem || earlier < told_ ? nullptr : &slot(earlier).state;
            }
        }
        // The progress line names the next file to tell as soon as it may be drawn again.
        if (first == told_ && teller_waiting_ && std::chrono::steady_clock::now() >= draw_due_) {
            for_teller_.notify_one();
        }
        const bool wake = workers_waiting_ > 0 && take_possible();
        lock.unlock();
        if (wake) for_workers_.notify_one();
        std::size_t worked = 0;
        for (std::size_t i = 0; i < count && !stopping_ && !asked_to_stop(); ++i) {
            const Claim& claim = claims[i];
            std::size_t expected = claim.seq;
            if (run.next.load(std::memory_order_relaxed) > claim.seq) continue;  // another's
            if (!claim.ready()) break;
            if (!run.next.compare_exchange_strong(expected, claim.seq + 1)) continue;
            Slot& s = *claim.slot;
            s.state.store(SlotState::Running, std::memory_order_relaxed);
            s.outcome = work_safely(s.item);
            s.state.store(SlotState::Done, std::memory_order_release);
            ++worked;
        }
        lock.lock();
        --run.jobs;
        --run.state->running;
        --running_;
        untaken_ -= worked;
        done_ahead_ += static_cast<std::ptrdiff_t>(worked);
        // Its items told while it worked, the run is let go here: the window may have no
        // other item to make room with.
        if (run.jobs == 0 && run.end <= told_) {
            const std::vector<std::shared_ptr<const WalkedDirectory>> unpinned = let_go_told_runs();
            if (!unpinned.empty()) {
                lock.unlock();
                unpin(unpinned);
                lock.lock();
            }
        }
        // The telling thread is woken for a batch of outcomes, for the last, or when the
        // window has no room for more and half its directories are done: woken for each
        // directory of a few files, it would cost a wake-up a directory.
        if (teller_waiting_ && !window_.empty() && window_.front().state == SlotState::Done &&
            (done_ahead_ >= static_cast<std::ptrdiff_t>(chunk_) ||
             (source_done_ && untaken_ == 0 && running_ == 0) ||
             (!room() &&
              2 * (runs_.size() - std::min(first_open_, runs_.size())) <= sizes_.directories))) {
            for_teller_.notify_one();
        }
        // Nothing left to start: the waiting jobs end.
        if (untaken_ == 0 && source_done_ && workers_waiting_ > 0) for_workers_.notify_all();
        return true;
    }

    FileOutcome work_safely(const BatchItem& item) {
        try {
            return work_(item);
        } catch (const Terminated&) {
            FileOutcome outcome;
            outcome.kind = FileOutcome::Kind::Interrupted;
            return outcome;
        } catch (const std::bad_alloc&) {
            return out_of_memory_outcome();
        }
    }

    // The latest earlier items of the item's groups, the item being number `seq`: its
    // family, its file and its backup each belong to a group, which it joins into one and
    // whose latest item it becomes. A group holds a family and every file its names held:
    // a conversion leaves its file under the backup's name, another of the family's names
    // (with --force, a backup given or walked as an item of its own), so any of them may come
    // to name any of those files.
    std::array<std::size_t, 3> comes_after(const BatchItem& item, std::size_t seq) {
        std::array<std::size_t, 3> after{kNoItem, kNoItem, kNoItem};
        std::array<std::uint64_t, 3> keys{};
        std::array<bool, 3> has{!item.family.empty(), item.inode != 0, item.backup_inode != 0};
        if (has[0]) keys[0] = family_key(item);
        if (has[1]) keys[1] = file_key(item.device, item.inode);
        if (has[2]) keys[2] = file_key(item.device, item.backup_inode);
        std::optional<std::uint64_t> root;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (!has[k]) continue;
            const std::uint64_t group = group_of(keys[k]);
            // A file and its backup may be one file (or meet by key): the item waits for
            // no item but earlier ones.
            if (root && group == *root) continue;
            const std::size_t latest = groups_.at(group).latest;
            if (latest != kNoItem && latest != seq) after[k] = latest;
            if (root) {
                groups_.at(group).parent = *root;
            } else {
                root = group;
            }
        }
        if (root) groups_.at(*root).latest = seq;
        return after;
    }

    // The group a key belongs to, by its first key; a key met first is a group of its own.
    std::uint64_t group_of(std::uint64_t key) {
        std::uint64_t at = key;
        for (;;) {
            const auto [group, fresh] = groups_.try_emplace(at, Group{at, kNoItem});
            if (fresh || group->second.parent == at) break;
            at = group->second.parent;
        }
        // The keys on the way point at it directly from now on.
        for (std::uint64_t on = key; on != at;) {
            Group& group = groups_.at(on);
            on = group.parent;
            group.parent = at;
        }
        return at;
    }

    // Groups whose latest item is told hold nothing back: let go with all their keys.
    void let_go_told_groups(std::size_t told) {
        std::vector<std::uint64_t> gone;
        for (const auto& [key, group] : groups_) {
            std::uint64_t at = key;
            while (groups_.at(at).parent != at) at = groups_.at(at).parent;
            if (groups_.at(at).latest < told) gone.push_back(key);
        }
        for (const std::uint64_t key : gone) groups_.erase(key);
    }

    // The pool's own bookkeeping found no memory: the run stops as on Ctrl-C, the files in
    // progress finishing.
    void ran_out_of_memory(std::unique_lock<PoolMutex>& lock) {
        if (!lock.owns_lock()) lock.lock();
        out_of_memory_ = true;
        stopping_ = true;
        for_workers_.notify_all();
        for_teller_.notify_all();
    }

    // Takes the next items from the source, without the lock: one job at a time lists.
    void produce(std::unique_lock<PoolMutex>& lock) {
        producing_ = true;
        const std::size_t held = window_.size() + telling_;
        const std::size_t wanted = std::min(chunk_, sizes_.items - std::min(sizes_.items, held));
        std::size_t runs = runs_.size();
        std::optional<Place> last;
        if (!runs_.empty()) last = runs_.back().place;
        const std::size_t told = told_;
        lock.unlock();
        std::vector<BatchItem> items;
        std::vector<std::array<std::size_t, 3>> afters;
        std::vector<std::shared_ptr<const WalkedDirectory>> pins;  // of the new runs
        bool end = false;
        std::exception_ptr failure;
        bool out_of_memory = false;  // the items taken so far go on
        try {
            items.reserve(std::max<std::size_t>(wanted, 1));
            afters.reserve(std::max<std::size_t>(wanted, 1));
            if (groups_.size() > 3 * sizes_.items + kClaims) {
                let_go_told_groups(told);
            }
            while (items.size() < std::max<std::size_t>(wanted, 1)) {
                BatchItem item;
                if (held_) {
                    item = std::move(*held_);
                    held_.reset();
                } else if (!source_.next(item)) {
                    end = true;
                    break;
                }
                const Place place{item.directory_device, item.directory_inode};
                if (!last || *last != place) {
                    // A new run: held for later when the window has as many as it may.
                    if (runs >= sizes_.directories && !items.empty()) {
                        held_ = std::move(item);
                        break;
                    }
                    ++runs;
                    last = place;
                    pins.push_back(item.directory != nullptr && item.directory->pin()
                                       ? item.directory
                                       : nullptr);
                }
                afters.push_back(sizes_.only_reads
                                     ? std::array<std::size_t, 3>{kNoItem, kNoItem, kNoItem}
                                     : comes_after(item, produced_ + items.size()));
                items.push_back(std::move(item));
            }
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        std::size_t pin = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            BatchItem& item = items[i];
            const Place place{item.directory_device, item.directory_inode};
            const std::size_t seq = told_ + window_.size();
            if (counts_as_file(item)) ++listed_files_;
            Slot slot;
            slot.item = std::move(item);
            slot.after = afters[i];
            window_.push_back(std::move(slot));
            if (!runs_.empty() && runs_.back().place == place && runs_.back().end == seq) {
                ++runs_.back().end;
                first_open_ = std::min(first_open_, runs_.size() - 1);
            } else {
                PlaceState& state = places_[place];
                ++state.runs;
                runs_.emplace_back(seq, place, &state, pins[pin++]);
            }
            ++untaken_;
        }
        produced_ += items.size();
        producing_ = false;
        if (end || failure || out_of_memory) source_done_ = true;
        if (failure) {
            source_failure_ = failure;
            stopping_ = true;
        }
        if (out_of_memory) ran_out_of_memory(lock);
        start_jobs(lock);
        if (workers_waiting_ > 0) {
            if (source_done_ || source_.work_waiting()) {
                for_workers_.notify_all();
            } else {
                for_workers_.notify_one();
            }
        }
        if (teller_waiting_ && source_done_ && window_.empty()) for_teller_.notify_one();
    }

    // The done items at the head of the window, moved out; a run all of whose items are
    // told lets its directory go.
    void hand_over(std::vector<Slot>& told, std::unique_lock<PoolMutex>& lock) {
        while (!window_.empty() && window_.front().state == SlotState::Done) {
            told.push_back(std::move(window_.front()));
            window_.pop_front();
            ++told_;
            ++telling_;
            --done_ahead_;
        }
        std::vector<std::shared_ptr<const WalkedDirectory>> unpinned = let_go_told_runs();
        if (workers_waiting_ > 0 && (can_produce() || take_possible())) for_workers_.notify_one();
        lock.unlock();
        unpin(unpinned);
    }

    // The runs all of whose items are told and that no job is in, let go; their directories
    // are to be unpinned once the lock is let go.
    std::vector<std::shared_ptr<const WalkedDirectory>> let_go_told_runs() {
        std::vector<std::shared_ptr<const WalkedDirectory>> unpinned;
        // The last run stays while the source is being read: more of it may come.
        while (!runs_.empty() && runs_.front().end <= told_ && runs_.front().jobs == 0 &&
               (runs_.size() > 1 || source_done_ || !producing_)) {
            Run& run = runs_.front();
            unpinned.push_back(std::move(run.pinned));
            if (--run.state->runs == 0) places_.erase(run.place);
            runs_.pop_front();
            if (first_open_ > 0) --first_open_;
        }
        return unpinned;
    }
    static void unpin(const std::vector<std::shared_ptr<const WalkedDirectory>>& directories) {
        for (const auto& directory : directories) {
            if (directory != nullptr) directory->unpin();
        }
    }

    ItemSource& source_;
    const PoolSizes sizes_;
    const std::function<FileOutcome(const BatchItem&)>& work_;
    const std::size_t chunk_;
    PoolMutex mutex_;
    // Workers wait for an item they may take; the telling thread for the item it tells
    // next. Each is woken only when that may have come, the telling thread for a batch.
    std::condition_variable_any for_workers_;
    std::condition_variable_any for_teller_;
    std::vector<std::thread> threads_;
    bool no_more_threads_ = false;
    std::size_t starting_ = 0;  // jobs being started without the lock
    bool start_failed_ = false;
    bool alone_ = false;  // no job could be started: the calling thread works
    std::size_t workers_waiting_ = 0;
    bool teller_waiting_ = false;
    std::chrono::steady_clock::time_point draw_due_;  // of the progress line, while it waits
    // The items from the one to tell next (told_) on, and their runs.
    SlotWindow window_;
    std::deque<Run> runs_;
    std::size_t first_open_ = 0;  // runs before it are all taken
    std::size_t told_ = 0;
    std::size_t shown_ = static_cast<std::size_t>(-1);  // the item the progress line names
    std::size_t untaken_ = 0;
    std::size_t running_ = 0;
    std::ptrdiff_t done_ahead_ = 0;  // done and not handed over (for a moment below 0)
    std::size_t telling_ = 0;        // handed over to be told
    std::size_t listed_files_ = 0;
    bool producing_ = false;
    bool source_done_ = false;
    std::optional<BatchItem> held_;  // the producer's: the first item of the next run
    std::exception_ptr source_failure_;
    std::atomic<bool> stopping_ = false;
    bool out_of_memory_ = false;          // of the pool's own bookkeeping
    std::map<Place, PlaceState> places_;  // of the window's runs
    // The producer's: the groups of the families and files met (see comes_after); those
    // whose latest item is told are let go now and then.
    struct Group {
        std::uint64_t parent;  // the group's first key, for a group's first key itself
        std::size_t latest;    // for a group's first key: its latest item
    };
    std::unordered_map<std::uint64_t, Group> groups_;
    std::size_t produced_ = 0;  // items put in the window so far
};

}  // namespace

unsigned jobs_asked(unsigned option) {
    if (option != 0) return std::min(option, kMostJobs);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? std::min(static_cast<unsigned>(online), kMostJobs) : 1;
}

RunOutcome run_jobs(ItemSource& items, JobLimits limits, BatchReport& report,
                    const std::function<FileOutcome(const BatchItem&)>& work,
                    const std::function<void(const std::string&, FileOutcome&)>& after_told) {
    const std::size_t ahead = std::max<std::size_t>(limits.ahead_per_job, 1);
    const DescriptorBudget budget = descriptor_budget(
        std::max(limits.jobs, 1u), limits.descriptors_held, ahead * std::max(limits.jobs, 1u));
    PoolSizes sizes{.jobs = budget.jobs,
                    .items = ahead * budget.jobs,
                    .directories = budget.directories,
                    .per_directory = std::max<std::size_t>(limits.per_directory, 1),
                    .only_reads = limits.only_reads};
    if (limits.descriptors_held > 0) sizes.items = std::max<std::size_t>(budget.held, 1);
    // Before the jobs start: grown beside them, the table would stop every open for a while.
    make_room_for_descriptors(budget.most);
    Pool pool(items, sizes, work);
    ShownNames names;
    // The first name told of each file told under more than one name.
    std::map<Place, std::string> first_names;
    const auto tell = [&](Slot& slot) {
        const std::string& name = names.of(slot.item);
        FileOutcome& outcome = slot.outcome;
        if (slot.item.inode != 0) {
            const Place file{slot.item.device, slot.item.inode};
            if (const auto first = first_names.find(file); first != first_names.end()) {
                report.tell(name, items.other_name_note(first->second));
            } else if (outcome.links != 1) {
                first_names.emplace(file, name);
            }
        }
        try {
            if (after_told) after_told(name, outcome);
        } catch (const FatalError& error) {
            outcome = failure_outcome(error);
        }
        report.tell(name, outcome);
    };
    bool out_of_memory = false;  // of the telling, or of the pool's bookkeeping
    // A file whose telling finds no memory is not told; the run stops as on Ctrl-C.
    const auto tell_safely = [&](Slot& slot) {
        try {
            tell(slot);
        } catch (const std::bad_alloc&) {
            if (!out_of_memory) pool.stop();
            out_of_memory = true;
        }
    };
    std::vector<Slot> told;
    bool stopped = false;
    try {
        try {
            pool.start();
            for (;;) {
                const Pool::Turn turn = pool.wait_for_told(told, report, names);
                if (turn != Pool::Turn::Told) {
                    stopped = turn == Pool::Turn::Stop;
                    break;
                }
                for (Slot& slot : told) tell_safely(slot);
                pool.told(told.size());
                told.clear();
            }
        } catch (const std::bad_alloc&) {
            // Stops the run as Ctrl-C does; what was handed over is told below.
            stopped = true;
            out_of_memory = true;
        }
        out_of_memory = out_of_memory || pool.out_of_memory();
        if (stopped) {
            pool.stop();
            report.stopping();
        }
        pool.join();
        // Stopped: what was done is told in order, what was never started is not reached.
        pool.take_rest(told);
        for (Slot& slot : told) tell_safely(slot);
        told.clear();
        if (const std::exception_ptr failure = pool.source_failure()) {
            std::rethrow_exception(failure);
        }
        if (stopped) pool.count_the_rest();
    } catch (...) {
        pool.stop();
        pool.join();
        throw;
    }
    report.found(pool.listed_files());
    RunOutcome outcome;
    outcome.signal = signal_to_end_by();
    report.finish(outcome.signal != 0 || out_of_memory);
    // Told after the summary, with the memory failure's status, by the caller; a signal
    // that came meanwhile still ends the run.
    if (out_of_memory && outcome.signal == 0) throw std::bad_alloc();
    outcome.status = report.status();
    return outcome;
}

}  // namespace mcidwex
