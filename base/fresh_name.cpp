#include "base/fresh_name.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace mcidwex {
namespace {

constexpr int kTries = 100;
// How every name a replacement gives a file of its own begins.
constexpr std::string_view kOwnNames = ".mcidwex-";

// Random bytes for fresh names, drawn from the kernel's random source a pool at a time for
// each thread (the job that makes the replacements), so that a name costs no system call of
// its own; every name takes bytes of its own, so one observed name tells nothing of another.
class RandomPool {
  public:
    std::uint32_t next() {
        if (used_ + sizeof(std::uint32_t) > filled_) refill();
        std::uint32_t value = 0;
        std::memcpy(&value, bytes_ + used_, sizeof value);
        used_ += sizeof value;
        return value;
    }

  private:
    // Where that source gives nothing yet, from a generator seeded with the clock and the
    // process (splitmix64, safe for replacements made in parallel).
    void refill() {
        used_ = 0;
        const ssize_t got = ::getrandom(bytes_, sizeof bytes_, GRND_NONBLOCK);
        filled_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        if (filled_ >= sizeof(std::uint32_t)) return;
        static std::atomic<std::uint64_t> state = [] {
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            return static_cast<std::uint64_t>(now.tv_nsec) ^
                   (static_cast<std::uint64_t>(::getpid()) << 32) ^
                   static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&now));
        }();
        std::uint64_t z = state.fetch_add(0x9E3779B97F4A7C15ull) + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(bytes_, &z, sizeof(std::uint32_t));
        filled_ = sizeof(std::uint32_t);
    }

    unsigned char bytes_[256];
    std::size_t used_ = 0;
    std::size_t filled_ = 0;
};

// Written out by hand: a format call costs more than the rest of a name's drawing.
std::string fresh_name(const char* ending) {
    thread_local RandomPool pool;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::uint32_t value = pool.next();
    char digits[8];
    for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = kDigits[value & 0xf];
    std::string name;
    name.reserve(kOwnNames.size() + sizeof digits + std::strlen(ending));
    name.append(kOwnNames).append(digits, sizeof digits).append(ending);
    return name;
}

// The names this process's replacements have drawn and not let go, in stripes with a lock each,
// a name's stripe chosen by its hash: jobs that draw and let go of a name for every file they
// convert seldom meet at one stripe at the same moment, so a name costs them no wait (and no
// futex(2) call) however many jobs there are.
class NamesInUse {
  public:
    // False when the name is held already.
    bool add(const std::string& name) {
        Stripe& stripe = stripe_of(name);
        const std::lock_guard lock(stripe.mutex);
        return stripe.names.insert(name).second;
    }
    void remove(const std::string& name) {
        Stripe& stripe = stripe_of(name);
        const std::lock_guard lock(stripe.mutex);
        stripe.names.erase(name);
    }
    bool holds(const std::string& name) {
        Stripe& stripe = stripe_of(name);
        const std::lock_guard lock(stripe.mutex);
        return stripe.names.count(name) != 0;
    }

  private:
    static constexpr std::size_t kStripes = 256;
    // Each on a cache line of its own, so that jobs at different stripes do not slow each other.
    struct alignas(64) Stripe {
        std::mutex mutex;
        std::unordered_set<std::string> names;
    };

    Stripe& stripe_of(const std::string& name) {
        return stripes_[std::hash<std::string>{}(name) % kStripes];
    }

    Stripe stripes_[kStripes];
};

NamesInUse& names_in_use() {
    static NamesInUse names;
    return names;
}

}  // namespace

bool is_replacement_name(std::string_view name) {
    return name.starts_with(kOwnNames);
}

FreshNames::~FreshNames() {
    for (const std::string& name : drawn_) names_in_use().remove(name);
}

std::string FreshNames::draw(const char* ending) {
    std::string name = fresh_name(ending);
    while (!names_in_use().add(name)) name = fresh_name(ending);
    drawn_.push_back(name);
    return name;
}

int FreshNames::take(const char* ending, const std::function<bool(const std::string&)>& attempt,
                     std::string& taken) {
    for (int tries = 0; tries < kTries; ++tries) {
        std::string name = draw(ending);
        if (attempt(name)) {
            taken = std::move(name);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

bool FreshNames::in_use(const std::string& name) {
    return names_in_use().holds(name);
}

}  // namespace mcidwex
