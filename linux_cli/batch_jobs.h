#pragma once

#include <functional>
#include <vector>

#include "base/run_outcome.h"
#include "linux_cli/batch_item.h"
#include "linux_cli/batch_report.h"
#include "linux_cli/file_outcome.h"

namespace mcidwex {

// Works on the items of a batch with `jobs` threads, as ripgrep hands files to a pool, and
// tells every outcome on the calling thread in the order of the items, so that a run with
// one job and a run with many print the same lines. A file in progress keeps every guarantee
// of its own work (each has its own descriptors and result); two items of one family, or two
// names of one file, never run at once; only a bounded window of items runs ahead of the one
// to be told next, and within it jobs go to directories no other job works in where they can.
// Signals stay with the calling thread: after a remembered signal (BreakKey::FinishesTheFile)
// the files in progress finish and no other starts; a terminating one cuts the files in
// progress short (their work throws Terminated, and they are told as interrupted). Then the
// summary; the outcome is the report's status, or the signal to end by. `after_told` (on the
// calling thread, in order, before the report hears of the item) may write the item's data;
// a FatalError it throws makes the item a failure.
struct JobLimits {
    unsigned jobs = 1;
    // Items that may be done ahead of the one to be told next, per job: enough to spread the
    // jobs over several directories, few enough to bound what the results hold.
    std::size_t ahead_per_job = 256;
};

RunOutcome run_jobs(const std::vector<BatchItem>& items, JobLimits limits, BatchReport& report,
                    const std::function<FileOutcome(const BatchItem&)>& work,
                    const std::function<void(const BatchItem&, FileOutcome&)>& after_told = {});

// At most this many jobs: more threads than that only wait for each other and the disk.
inline constexpr unsigned kMostJobs = 256;

// The jobs the options ask for: -j, else one per online CPU; at most kMostJobs. A thread the
// system refuses to start is done without: the run goes on with those started, at least the
// calling thread.
unsigned jobs_asked(unsigned option);

}  // namespace mcidwex
