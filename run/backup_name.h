#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mcidwex {

// "BAK" written over the (at most three) characters behind the first "." anywhere in the
// name, or ".BAK" appended when there is none. None when the first "." is the last character.
std::optional<std::string> derive_backup_name(std::string_view word);

// The same derivation on the spelling the user typed, for the name on disk: "bak" in lower case
// when the typed word holds no upper-case letter.
std::optional<std::string> derive_backup_name_on_disk(std::string_view typed_word);

}  // namespace mcidwex
