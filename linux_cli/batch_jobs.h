#pragma once

#include <functional>
#include <string>

#include "base/run_outcome.h"
#include "linux_cli/batch_item.h"
#include "linux_cli/batch_report.h"
#include "linux_cli/file_outcome.h"
#include "linux_cli/item_source.h"

namespace mcidwex {

// Works on the items of a batch with `jobs` threads, as ripgrep hands files to a pool, the
// items taken from the source as the jobs ask (the first starts at once; the list is never
// built whole), and tells each outcome in the order of the items.
// Promises: the lines and summary of one job and of many are the same; only a bounded window
// of items is held; jobs spread over directories, at most `per_directory` in one at once (its
// entries are created, linked and renamed under its lock); two items of one family, or two
// names of one file, never run at once; the jobs started fit the descriptor limit
// (descriptor_budget.h); the hand-off makes no system call per file (a job takes up to 32
// files of a directory under one short lock, each then without it, and the teller is woken
// for a batch of outcomes); idle jobs do the source's work ahead (listings).
// Another name of a file told already is preceded by the source's note. After a remembered
// signal (BreakKey::FinishesTheFile) the files in progress finish and no other starts; a
// terminating one cuts them short (Terminated: told as interrupted). The outcome is the
// report's status, or the signal to end by.
// Needs: signals kept by the calling thread; `after_told` (in order, before the report hears
// of the item, with its shown name) may write the item's data, a FatalError it throws making
// the item a failure.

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
    // Items that only read their files: two names of one file, or a file and its backup,
    // may be worked on at once.
    bool only_reads = false;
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
