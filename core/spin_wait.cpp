/*
 * Compares the processors this process may use with `threads`; a failed query gives false.
 */
#include "core/spin_wait.h"

#include <sched.h>

namespace mcidwex {

bool spinning_pays(int threads) {
    cpu_set_t cpus;
    return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > threads;
}

}  // namespace mcidwex
