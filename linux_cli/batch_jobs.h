#pragma once

#include <functional>
#include <string>

#include "base/run_outcome.h"
#include "linux_cli/batch_item.h"
#include "linux_cli/batch_report.h"
#include "linux_cli/file_outcome.h"
#include "linux_cli/item_source.h"

namespace mcidwex {

// Works on the items of a batch with `jobs` threads, as ripgrep hands files to a pool, and
// tells every outcome in the order of the items, one at a time, so that a run with one job
// and a run with many print the same lines. The items come from the source as the jobs ask
// for them (the first file starts at once, and the list is never built whole): only a
// bounded window of items is held, from the one to be told next on, within it jobs go to
// directories no other job works in where they can, and no more than `per_directory` jobs
// work in one directory at once (a directory's entries are created, linked and renamed under
// its lock, which more jobs only queue on). A file in progress keeps every guarantee of its
// own work (each has its own descriptors and result); two items of one family, or two names
// of one file, never run at once. The jobs started are bounded by the descriptor limit (see
// descriptor_budget.h). The hand-off costs no system call per file: a job takes its next item
// and hands its outcome over under one short lock, and the telling thread is woken for a
// batch of outcomes, or when the run needs it, not for each. Before the outcome of another
// name of a file told already (a file with several names) comes the source's note naming the
// first. Signals stay with the calling thread: after a remembered signal
// (BreakKey::FinishesTheFile) the files in progress finish and no other starts (the summary
// still counts every file the source holds); a terminating one cuts the files in progress
// short (their work throws Terminated, and they are told as interrupted). Then the summary;
// the outcome is the report's status, or the signal to end by. `after_told` (in order, before
// the report hears of the item, with its name as shown) may write the item's data; a
// FatalError it throws makes the item a failure.

// Jobs working in one directory at once: its entries are created, linked and renamed under
// its lock. Chosen by measuring (bench/board.sh): 6 is within a tenth of the best both for
// one directory (where more help a little on tmpfs) and for a tree of ten (where fewer help
// on ext4, the jobs spreading over more directories).
inline constexpr std::size_t kJobsPerDirectory = 6;

struct JobLimits {
    unsigned jobs = 1;
    // Items that may be held ahead of the one to be told next, per job: enough to spread the
    // jobs over several directories, few enough to bound what the results hold.
    std::size_t ahead_per_job = 256;
    std::size_t per_directory = kJobsPerDirectory;
    // Descriptors that an item done ahead of its turn holds until it is told (--check -v
    // keeps each file to convert open until its codes are listed).
    std::size_t descriptors_held = 0;
};

RunOutcome run_jobs(ItemSource& items, JobLimits limits, BatchReport& report,
                    const std::function<FileOutcome(const BatchItem&)>& work,
                    const std::function<void(const std::string&, FileOutcome&)>& after_told = {});

// At most this many jobs: more threads than that only wait for each other and the disk.
inline constexpr unsigned kMostJobs = 256;

// The jobs the options ask for: -j, else one per online CPU; at most kMostJobs. A thread the
// system refuses to start is done without: the run goes on with those started, at least the
// calling thread.
unsigned jobs_asked(unsigned option);

}  // namespace mcidwex
