#include "linux_cli/code_listing.h"

#include <cstdint>
#include <string>

#include "base/run_signals.h"
#include "core/text_reader.h"
#include "linux_cli/file_survey.h"

namespace mcidwex {
namespace {

bool is_letter_or_digit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

void list_codes(FileHandle& file, std::string_view name, const CodeTable& table,
                StandardOutput& out) {
    TextReader reader(file);
    const std::string shown_name = out.shown(name);
    std::uint64_t line = 1;
    std::uint64_t column = 1;
    bool after_at = false;
    std::uint64_t at_line = 0;
    std::uint64_t at_column = 0;
    bool inside_word = false;
    unsigned char previous = '\n';
    for (std::string_view piece = reader.next_text(); !piece.empty(); piece = reader.next_text()) {
        for (const char byte : piece) {
            const auto c = static_cast<unsigned char>(byte);
            if (after_at) {
                after_at = false;
                const std::string_view code = table.replacement_after_at(c);
                if (!code.empty()) {
                    // Piece by piece: a chain of + here makes GCC 12 warn falsely (-Wrestrict) at
                    // -O3.
                    std::string text(shown_name);
                    text += ':';
                    text += std::to_string(at_line);
                    text += ':';
                    text += std::to_string(at_column);
                    text += ": @";
                    text += static_cast<char>(c);
                    text += " -> ";
                    text += code;
                    text += inside_word ? " (inside a word)\n" : "\n";
                    out.write(text);
                }
            } else if (c == '@') {
                after_at = true;
                at_line = line;
                at_column = column;
                inside_word = is_letter_or_digit(previous);
            }
            previous = c;
            if (c == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        checkpoint();
    }
}

}  // namespace mcidwex
