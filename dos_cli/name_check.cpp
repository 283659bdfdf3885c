#include "dos_cli/name_check.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace mcidwex {
namespace {

constexpr std::size_t kMaxFullPath = 129;
// The drive a full path begins with: the name's own or the current one, two characters either way.
constexpr std::string_view kDrive = "C:";
constexpr std::string_view kForbidden = "\"+,:;<=>[]|";

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::vector<std::string_view> split_parts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path[i])) {
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool is_valid_part(std::string_view part) {
    if (part == "." || part == "..") return true;
    if (part.empty() || part.front() == '.') return false;
    return std::count(part.begin(), part.end(), '.') < 2;
}

}  // namespace

bool has_drive_prefix(std::string_view name) {
    return name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':';
}

bool is_valid_file_name(std::string_view name, std::string_view current_directory) {
    const bool drive = has_drive_prefix(name);
    std::string_view path = drive ? name.substr(2) : name;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 32) return false;
    }
    if (path.find_first_of(kForbidden) != std::string_view::npos) return false;
    if (path.empty()) return false;

    const bool absolute = is_separator(path.front());
    if (absolute) path.remove_prefix(1);
    const std::vector<std::string_view> parts = split_parts(path);
    if (parts.back().find_first_of("*?") != std::string_view::npos) return false;
    for (std::string_view part : parts) {
        if (!is_valid_part(part)) return false;
    }

    // ".." may climb the current directory but never above the root. The length counts
    // the name as DOS would have seen it from its root, with the drive ("C:") in front: the
    // Linux directory around a relative name is no part of a DOS path.
    std::size_t climbable = 0;
    if (!absolute) {
        for (std::string_view part : split_parts(current_directory)) {
            if (!part.empty()) ++climbable;
        }
    }
    std::vector<std::string_view> full;
    for (std::string_view part : parts) {
        if (part == ".") continue;
        if (part != "..") {
            full.push_back(part);
        } else if (!full.empty() && full.back() != "..") {
            full.pop_back();
        } else if (climbable > 0) {
            --climbable;
            full.push_back(part);
        } else {
            return false;
        }
    }
    std::size_t length = kDrive.size();
    for (std::string_view part : full) length += 1 + part.size();  // "\" and the part
    if (full.empty()) ++length;                                    // the root's own "\"
    return length <= kMaxFullPath;
}

std::string current_directory() {
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (buffer.size() > (1u << 20)) return "/";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

}  // namespace mcidwex
