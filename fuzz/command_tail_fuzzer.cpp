// The command-tail split and the choice of mode, on any bytes; the NUL bytes of the input
// separate arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos_cli/command_tail.h"
#include "dos_cli/mode.h"
#include "fuzz/fuzz_check.h"

using namespace mcidwex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Runs one step past the last byte so that the end of the input closes an argument too. The
    // bytes a, NUL, b give two arguments, a trailing NUL gives an empty last one, and empty input
    // gives a single empty argument.
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == '\0') {
            arguments.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    const std::string tail = command_tail_from_arguments(arguments);
    const std::vector<FileName> words = split_command_tail(tail);

    FUZZ_CHECK(words.size() <= kMaxWords);
    std::string joined;
    for (std::size_t w = 0; w < words.size(); ++w) {
        const FileName& word = words[w];
        // Equal lengths also keep the index into `shown` in range in the loop below.
        FUZZ_CHECK(word.shown.size() == word.typed.size());
        FUZZ_CHECK(word.shown.find(' ') == std::string::npos);
        for (std::size_t i = 0; i < word.typed.size(); ++i) {
            const char c = word.typed[i];
            // ASCII letters only: 'a' (97) becomes 'A' (65), while bytes above 127 must come
            // through unchanged.
            const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
            FUZZ_CHECK(word.shown[i] == upper);
        }
        // One space per gap, so two spaces in a row inside the tail match only if the split yields
        // an empty word between them.
        if (w > 0) joined += ' ';
        joined += word.typed;
    }
    // Fewer than nine words: they are the whole tail without its outer spaces.
    const std::size_t first = tail.find_first_not_of(' ');
    // A tail that is empty or all spaces has no first position, and substr would throw on npos.
    const std::string trimmed = first == std::string::npos
                                    ? ""
                                    : tail.substr(first, tail.find_last_not_of(' ') - first + 1);
    if (words.size() < kMaxWords) FUZZ_CHECK(joined == trimmed);

    const Mode mode = choose_mode(words);
    // Checked in one direction: a single non-empty word does not have to give OneFile.
    if (mode == Mode::OneFile) FUZZ_CHECK(words.size() == 1 && !words[0].shown.empty());
    if (mode == Mode::TwoFile) {
        FUZZ_CHECK(words.size() == 2 && !words[0].shown.empty() && !words[1].shown.empty());
    }
    if (words.empty()) FUZZ_CHECK(mode == Mode::Usage);
    return 0;
}
