/*
 * Picks the run mode from the split words alone, touching no file; since only the first word can
 * be a switch, `a /?` gives TwoFile.
 */
#include "dos_cli/mode.h"

#include <string_view>

namespace mcidwex {
namespace {

bool is_help_switch(std::string_view word) {
    return word == "/?" || word == "-?";
}

}  // namespace

Mode choose_mode(const std::vector<FileName>& words) {
    if (words.empty() || is_help_switch(words[0].shown)) return Mode::Usage;
    if (words.size() == 1) return Mode::OneFile;
    if (words.size() == 2) return Mode::TwoFile;
    return Mode::TooManyWords;
}

}  // namespace mcidwex
