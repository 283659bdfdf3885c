#pragma once

#include <sys/stat.h>

#include <span>
#include <string>

#include "base/file_handle.h"
#include "dos_cli/file_name.h"

namespace mcidwex {

// The name checks every opening starts with: a name that breaks the rules (an empty one too)
// is "Bad file name", a drive prefix "Device unavailable" (this system has no drive units).
void check_name_for_opening(const FileName& name, Site bad_site, Site drive_site);
// The same, but an empty name is "Bad file name or number".
void check_name_for_opening(const FileName& name, Site empty_site, Site bad_site, Site drive_site);

// The input, for reading only: it must exist ("File not found" otherwise, also where only a
// symbolic link of another spelling matches) and not be a directory.
FileHandle open_input(const FileName& name);

// The output: an existing file is opened as it is (for writing only, else for reading only,
// in which case the first write fails), a missing one is created under the spelling the user
// typed, with the input's permission bits (less the umask's). A FIFO waits for its reader, as
// it does for cat. An existing output found only under another spelling than the one typed is
// used only when it is a regular file of the running user or of root; anything else there (a
// symbolic link, another user's file, a FIFO) is "Path/File access error".
FileHandle open_output(const FileName& name, const FileHandle& input);

// Refuses to go on when both handles reach the same file: converting a file onto itself would
// destroy it.
void refuse_same_file(const FileHandle& input, const FileHandle& output);

// Whether standard output is a regular file: nobody watches the transcript there while the
// run waits, so it is written only once the checks are done.
bool standard_output_is_a_file();

// Refuses to go on when standard output is this file (`> out`, `>> in`): the transcript would
// be mixed into the file. The report then goes to standard error, unless that is this file or
// one of the run's `other_files` too (`2>> in`), when it goes nowhere: nothing goes to a file
// of the run.
void refuse_standard_output_onto(const struct stat& file, Site site,
                                 std::span<const struct stat> other_files = {});

}  // namespace mcidwex
