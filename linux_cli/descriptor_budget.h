#pragma once

#include <cstddef>

namespace mcidwex {

// How a batch shares the descriptors the system lets the process have: standard input,
// output and error and any other the process was handed, a few directories kept open by the
// walk, those the jobs' window pins (its directories in progress), and what each job holds at
// most while it works on a file (its directory, the file, the new file, a listing of the
// directory), plus one for each file held open until it is told (--check -v). A job the limit
// leaves no room for is not started, so no file fails for want of a descriptor when fewer
// jobs could do it.

// Raises the soft limit to the hard one: a batch may use as many descriptors as the system
// lets the process have.
void raise_descriptor_limit();

// Directories below a start kept open at once when not pinned: at most 64 and a quarter of
// what the limit leaves, at least 2.
std::size_t open_directory_share();

// What the limit allows.
struct DescriptorBudget {
    unsigned jobs = 1;            // at most those asked, at least 1
    std::size_t directories = 1;  // the window's directories pinned at once, at least 1
    std::size_t held = 0;         // files held open until told, beyond those being worked on
    std::size_t most = 0;         // descriptors it may open at once beyond those open
};

// For `jobs` asked, each item done ahead of its turn holding `held_per_item` descriptors
// until told and up to `held_wanted` such items wanted.
DescriptorBudget descriptor_budget(unsigned jobs, std::size_t held_per_item,
                                   std::size_t held_wanted);

}  // namespace mcidwex
