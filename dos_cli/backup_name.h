#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mcidwex {

// The backup of a file lives beside it: "BAK" written over the (at most three) characters
// behind the first "." of the name's last part, or ".BAK" appended when that part has none.
// None when that "." is the last character.
std::optional<std::string> derive_backup_name(std::string_view word);

// The same derivation on the spelling the user typed, for the name on disk: "bak" in lower case
// when the file's own name, as typed, holds no upper-case letter.
std::optional<std::string> derive_backup_name_on_disk(std::string_view typed_word);

}  // namespace mcidwex
