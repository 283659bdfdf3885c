/*
 * Decides by base name alone whether a walk takes a file. The constructor brings the extensions
 * into one form, lower case with a leading dot, and splits the "!" off the globs, so that takes()
 * is left with plain comparisons.
 */
#include "linux_cli/name_filter.h"

#include <fnmatch.h>

namespace mcidwex {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

}  // namespace

NameFilter::NameFilter(const std::vector<std::string>& extensions,
                       const std::vector<std::string>& globs) {
    for (const std::string& e : extensions) {
        // Piece by piece: "." + a string makes GCC 12 warn falsely (-Wrestrict) at -O3.
        std::string extension = e.starts_with('.') ? "" : ".";
        extension += lowered(e);
        extensions_.push_back(std::move(extension));
    }
    for (const std::string& g : globs) {
        const bool excludes = g.starts_with('!');
        globs_.push_back({excludes ? g.substr(1) : g, excludes});
        if (!excludes) any_includes_ = true;
    }
}

bool NameFilter::takes(std::string_view base_name) const {
    return extension_takes(base_name) && globs_take(base_name);
}

bool NameFilter::extension_takes(std::string_view base_name) const {
    if (extensions_.empty()) return true;
    const std::string name = lowered(base_name);
    for (const std::string& e : extensions_) {
        // The name must be longer than the extension: "a.ANS" passes for ".ans", a file named just
        // ".ans" does not.
        if (name.size() > e.size() && name.ends_with(e)) return true;
    }
    return false;
}

bool NameFilter::globs_take(std::string_view base_name) const {
    const std::string name(base_name);
    // From the back, so the first hit is the last matching glob given: with "*.txt" and then
    // "!a*", "a.txt" is left out.
    for (auto g = globs_.rbegin(); g != globs_.rend(); ++g) {
        if (::fnmatch(g->pattern.c_str(), name.c_str(), 0) == 0) return !g->excludes;
    }
    // Without globs this is true, so the extensions alone decide.
    return !any_includes_;
}

}  // namespace mcidwex
