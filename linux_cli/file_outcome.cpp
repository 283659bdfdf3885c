/*
 * Puts into words and exit numbers what became of a batch item, for items settled without opening
 * a file and for errors met later. survey_item asks outcome_without_file first and opens the file
 * only when that returns nothing; a skip found after that gets its text from skip_text, and a
 * FatalError goes through failure_outcome. No state is kept between calls.
 */
#include "linux_cli/file_outcome.h"

#include "base/explained_failure.h"

namespace mcidwex {
namespace {

FileOutcome told_with_verbose(FileOutcome::Kind kind, std::string text) {
    FileOutcome outcome;
    outcome.kind = kind;
    outcome.text = std::move(text);
    outcome.verbose_only = true;
    return outcome;
}

}  // namespace

// Only Backup reads the suffix and only Binary the offset, so callers with other reasons may pass
// {} and 0. Binary with offset 12 gives "is a binary file (a NUL byte at offset 12), skipped";
// None gives an empty string.
std::string skip_text(SkipReason reason, std::string_view backup_suffix, std::uint64_t nul_offset) {
    switch (reason) {
        case SkipReason::SymbolicLink:
            return "is a symbolic link, skipped";
        case SkipReason::Directory:
            return "is a directory, skipped";
        case SkipReason::NotRegular:
            return "is not a regular file, skipped";
        case SkipReason::Backup:
            return "ends in " + std::string(backup_suffix) + " (a backup), skipped";
        case SkipReason::Binary:
            return "is a binary file (a NUL byte at offset " + std::to_string(nul_offset) +
                   "), skipped";
        case SkipReason::SetIdBinary:
            return "is a binary file with a set-user-ID or set-group-ID bit, never converted, "
                   "skipped";
        case SkipReason::None:
            break;
    }
    return {};
}

std::optional<FileOutcome> outcome_without_file(const BatchItem& item) {
    switch (item.kind) {
        case BatchItem::Kind::Link:
            return told_with_verbose(FileOutcome::Kind::Skipped,
                                     skip_text(SkipReason::SymbolicLink, {}, 0));
        case BatchItem::Kind::Special:
            return told_with_verbose(FileOutcome::Kind::Skipped,
                                     skip_text(SkipReason::NotRegular, {}, 0));
        case BatchItem::Kind::OtherFileSystem:
            return told_with_verbose(FileOutcome::Kind::Note,
                                     "is on another file system, not entered");
        case BatchItem::Kind::Note:
            return told_with_verbose(FileOutcome::Kind::Note, item.explanation);
        case BatchItem::Kind::Failed: {
            // Built by hand because verbose_only must stay false: a failure is told without -v
            // too.
            FileOutcome outcome;
            outcome.kind = FileOutcome::Kind::Failed;
            outcome.number = static_cast<int>(item.error);
            outcome.text = item.explanation;
            return outcome;
        }
        // A name given or a file found has no outcome yet: the empty result sends the caller on to
        // open it.
        case BatchItem::Kind::Named:
        case BatchItem::Kind::Found:
            break;
    }
    return std::nullopt;
}

FileOutcome failure_outcome(const FatalError& error) {
    FileOutcome outcome;
    outcome.kind = FileOutcome::Kind::Failed;
    outcome.number = error.number();
    outcome.text = failure_text(error);
    return outcome;
}

// As this is noexcept, an exception from the text's assignment would end the process.
FileOutcome out_of_memory_outcome() noexcept {
    FileOutcome outcome;
    outcome.kind = FileOutcome::Kind::Failed;
    outcome.number = static_cast<int>(Error::OutOfMemory);
    outcome.text = error_text(Error::OutOfMemory);
    return outcome;
}

}  // namespace mcidwex
