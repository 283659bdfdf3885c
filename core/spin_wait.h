#pragma once

#include <chrono>

namespace mcidwex {

// Waiting without sleeping, for a thread whose wait is usually short: one put to sleep takes
// tens of microseconds to wake (more on a virtual machine), and a hand-over between threads of
// a conversion that waits that long each time holds up every byte after it.

// Whether `threads` threads of the run may look for their turn at once without taking a
// processor from the thread they wait for: the processors the process may run on are more.
bool spinning_pays(int threads);

// Looks at `ready()` until it holds (true) or `limit` has passed (false).
template <typename Ready>
bool spin_until(Ready ready, std::chrono::microseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (unsigned k = 1;; ++k) {
        if (ready()) return true;
        if (k % 64 == 0 && std::chrono::steady_clock::now() >= give_up) return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

}  // namespace mcidwex
