/*
 * Joins arguments into one string and splits such a string into words again. Joining loses the
 * argument boundaries: "a b" as one argument comes back as two words, which
 * holds_blank_or_empty_argument() can detect beforehand.
 */
#include "dos_cli/command_tail.h"

namespace mcidwex {
namespace {

std::string upper_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

std::string command_tail_from_arguments(const std::vector<std::string>& arguments) {
    std::string tail;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) tail += ' ';
        tail += arguments[i];
    }
    return tail;
}

bool holds_blank_or_empty_argument(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument.empty() || argument.find(' ') != std::string::npos) return true;
    }
    return false;
}

std::vector<FileName> split_command_tail(std::string_view tail) {
    const std::size_t first = tail.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    tail = tail.substr(first, tail.find_last_not_of(' ') - first + 1);
    // The added space ends the last word too, so find() below always succeeds: "a  b" gives "a",
    // an empty word and "b".
    const std::string split_text = std::string(tail) + ' ';

    std::vector<FileName> words;
    std::size_t p = 0;
    // Words beyond kMaxWords are dropped without an error.
    while (words.size() < kMaxWords && p < split_text.size()) {
        const std::size_t q = split_text.find(' ', p);
        const std::string typed = split_text.substr(p, q - p);
        words.push_back(FileName{upper_case(typed), typed});
        p = q + 1;
    }
    return words;
}

}  // namespace mcidwex
