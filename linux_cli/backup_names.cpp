/*
 * Decides by name alone, without touching the file system, which names are backups and which
 * belong together. Both functions compare endings with ASCII case ignored.
 */
#include "linux_cli/backup_names.h"

#include <algorithm>

namespace mcidwex {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_in_any_case(std::string_view name, std::string_view ending) {
    // The length test comes first, as the iterator arithmetic would otherwise start before the
    // name.
    return name.size() >= ending.size() &&
           std::equal(ending.begin(), ending.end(), name.end() - ending.size(),
                      [](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace

// The result is a view into `name` and lives no longer than its characters.
std::string_view backup_ending(std::string_view name, std::string_view backup_suffix) {
    if (!backup_suffix.empty() && ends_in_any_case(name, backup_suffix)) {
        return name.substr(name.size() - backup_suffix.size());
    }
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && name.size() - dot == 4 && ends_in_any_case(name, ".bak")) {
        return name.substr(dot);
    }
    return {};
}

std::string family_of(dev_t directory_device, ino_t directory_inode, std::string_view name,
                      std::string_view backup_suffix) {
    // With suffix ".bak", MENU.ANS.bak.BAK shrinks to MENU.ANS. A name that is nothing but the
    // suffix stays, so it never becomes empty.
    while (!backup_suffix.empty() && name.size() > backup_suffix.size() &&
           ends_in_any_case(name, backup_suffix)) {
        name.remove_suffix(backup_suffix.size());
    }
    const std::size_t dot = name.rfind('.');
    // A leading dot starts no extension: .profile stays whole.
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::to_string(directory_device) + ":" + std::to_string(directory_inode) + "/" +
           std::string(name);
}

}  // namespace mcidwex
