#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos_cli/file_name.h"

namespace mcidwex {

constexpr std::size_t kMaxWords = 9;

// The command tail from the program's arguments: joined by single spaces, nothing cut, so no
// file name is ever changed on the way in.
std::string command_tail_from_arguments(const std::vector<std::string>& arguments);

// Whether an argument is empty or holds a blank: a name no DOS command line can carry.
bool holds_blank_or_empty_argument(const std::vector<std::string>& arguments);

// Splits the command tail into at most nine words at single spaces, leading and trailing
// spaces dropped; every single space ends a word, so two in a row give an empty word. Each word
// is kept upper-cased (for the screen) and as typed (for the file system).
std::vector<FileName> split_command_tail(std::string_view tail);

}  // namespace mcidwex
