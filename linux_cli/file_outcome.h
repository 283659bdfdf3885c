#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fatal_error.h"
#include "base/file_handle.h"
#include "linux_cli/batch_item.h"

namespace mcidwex {

// What became of one name of a batch, kept until its turn to be told comes.
struct FileOutcome {
    enum class Kind {
        Changed,      // converted (or, with --check, to convert)
        Unchanged,    // nothing to do
        Skipped,      // left alone, `text` says why
        Failed,       // `text` says why, `number` is the exit status it gives
        LeftAlone,    // not done on purpose (--restore), `text` says why: status 1, no failure
        Interrupted,  // a second signal cut its work short: left as it was
        Note,         // not a file (a directory not entered): told with -v only, not counted
        NotReached,   // only looked at, and stopped before the look was over: not told
    };
    Kind kind = Kind::Unchanged;
    std::uint64_t codes = 0;
    std::string text;
    int number = 0;
    std::string warning;        // Changed: done all the same, but the user should know this
    bool verbose_only = false;  // a skip or note of something a walk found: told with -v only
    FileHandle listing;         // --check -v: the file, its codes listed in its turn
    // The file's number of names (hard links) as its look found it; 0 when it was not looked
    // at. A file of one name needs no note when another name of it comes.
    nlink_t links = 0;
};

// Why a file is left alone.
enum class SkipReason { None, SymbolicLink, Directory, NotRegular, Backup, Binary, SetIdBinary };

// "is a symbolic link, skipped" and the like; a backup's names the suffix, a binary file's
// the offset of its first NUL byte.
std::string skip_text(SkipReason reason, std::string_view backup_suffix, std::uint64_t nul_offset);

// The outcome of an item that is no file to open (a link or special file a walk found, a
// directory not entered, one that failed), or none for a file.
std::optional<FileOutcome> outcome_without_file(const BatchItem& item);

// A failure's outcome, in the error's own words.
FileOutcome failure_outcome(const FatalError& error);
// A file's failure for memory running out, made without memory (its text fits in place).
FileOutcome out_of_memory_outcome() noexcept;

}  // namespace mcidwex
