#pragma once

#include <string>
#include <string_view>

namespace mcidwex {

inline bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Where a word's last part, the file's own name, begins: after its last separator.
inline std::size_t own_name_start(std::string_view word) {
    const std::size_t separator = word.find_last_of("\\/");
    return separator == std::string_view::npos ? 0 : separator + 1;
}

// Whether a name starts with a drive prefix, a letter and a colon.
bool has_drive_prefix(std::string_view name);

// The rules a file name must meet before it is looked for. A "." part names the directory it
// stands in and ".." the one above, never above the root; the path as DOS would see it, the
// drive and the path from the root of it ("C:\\MENU.ANS"), may have at most 129 characters (the
// Linux current directory around a relative name does not count).
bool is_valid_file_name(std::string_view name, std::string_view current_directory);

// The current directory, as the check counts it.
std::string current_directory();

}  // namespace mcidwex
