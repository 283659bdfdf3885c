/*
 * Both functions share one derivation and differ only in the case of the extension they pass; a
 * null result means no name could be derived.
 */
#include "dos_cli/backup_name.h"

#include <algorithm>

#include "dos_cli/name_check.h"

namespace mcidwex {
namespace {

std::optional<std::string> derive_with(std::string_view word, std::string_view extension) {
    std::string backup(word);
    const std::size_t dot = backup.find('.', own_name_start(word));
    if (dot == std::string::npos) return backup + "." + std::string(extension);
    if (dot + 1 == backup.size()) return std::nullopt;
    // Overwriting stops at the end of the word, so it never grows here: "a.c" has k = 1 and
    // becomes "a.B", while "notes.text" has k = 3 and becomes "notes.BAKt".
    const std::size_t k = std::min<std::size_t>(3, backup.size() - dot - 1);
    backup.replace(dot + 1, k, extension.substr(0, k));
    return backup;
}

}  // namespace

std::optional<std::string> derive_backup_name(std::string_view word) {
    return derive_with(word, "BAK");
}

std::optional<std::string> derive_backup_name_on_disk(std::string_view typed_word) {
    const std::string_view own_name = typed_word.substr(own_name_start(typed_word));
    const bool has_upper =
        std::any_of(own_name.begin(), own_name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    return derive_with(typed_word, has_upper ? "BAK" : "bak");
}

}  // namespace mcidwex
