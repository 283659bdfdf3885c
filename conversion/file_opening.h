#pragma once

#include <sys/types.h>

#include <string>

#include "conversion/file_handle.h"
#include "conversion/file_name.h"

namespace mcidwex {

// The name checks every opening starts with: an empty name is "Bad file name or number", a
// name that breaks the rules "Bad file name", a drive prefix "Device unavailable" (this system
// has no drive units).
void check_name_for_opening(const FileName& name, Site empty_site, Site bad_site, Site drive_site);

// The input, for reading only: it must exist ("File not found" otherwise) and not be a
// directory.
FileHandle open_input(const FileName& name);

// The output: an existing file is opened as it is (for reading and writing, else writing only,
// else reading only, in which case the first write fails), a missing one is created under the
// spelling the user typed.
FileHandle open_output(const FileName& name);

// An input by the exact path it has on disk.
FileHandle open_input_path(const std::string& path);

// A new file at exactly this path, with these permission bits; an existing entry there is
// "File already exists".
FileHandle create_new_file(const std::string& path, mode_t permissions);

// Refuses to go on when both handles reach the same file: converting a file onto itself would
// destroy it.
void refuse_same_file(const FileHandle& input, const FileHandle& output);

}  // namespace mcidwex
