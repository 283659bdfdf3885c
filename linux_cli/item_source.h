#pragma once

#include <string>

#include "linux_cli/batch_item.h"
#include "linux_cli/file_outcome.h"

namespace mcidwex {

// Where the items of a batch come from: handed over one at a time, in the order they are
// told, by whichever job asks next (never two at once), and the note told before another
// name of a file already told.
class ItemSource {
  public:
    virtual ~ItemSource() = default;
    // The next item; false when there is none left.
    virtual bool next(BatchItem& item) = 0;
    // Told (before its item) for a name of a file told already under `first`.
    virtual FileOutcome other_name_note(const std::string& first) const = 0;
    // Work that any job may do for the source beside next(), several at once (the listings
    // of the directories a walk enters next): whether some waits, asked without a lock, and
    // one piece of it done, false when there was none. Neither throws.
    virtual bool work_waiting() const { return false; }
    virtual bool work_ahead() { return false; }
};

// Whether the item counts as a file in a summary: a directory not entered and a note are not
// files.
inline bool counts_as_file(const BatchItem& item) {
    return item.kind != BatchItem::Kind::OtherFileSystem && item.kind != BatchItem::Kind::Note;
}

}  // namespace mcidwex
