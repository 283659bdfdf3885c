#include "linux_cli/code_listing.h"

#include <cstdint>
#include <deque>
#include <string>

#include "base/run_signals.h"
#include "core/glyphs.h"
#include "core/pair_scanner.h"
#include "core/text_reader.h"

namespace mcidwex {
namespace {

// Bytes of the line shown on each side of a code.
constexpr std::size_t kAround = 12;

struct Shown {
    std::uint8_t byte;
    bool in_escape;
};

// The bytes as a person reads them: an escape sequence, a control byte as one "?" each.
std::string readable(const std::deque<Shown>& bytes, const GlyphTable& glyphs) {
    std::string text;
    bool escape_shown = false;
    for (const Shown& s : bytes) {
        if (s.in_escape) {
            if (!escape_shown) text += '?';
            escape_shown = true;
            continue;
        }
        escape_shown = false;
        if (s.byte < 0x20 || s.byte == 0x7F) {
            text += '?';
        } else if (s.byte < 0x80) {
            text += static_cast<char>(s.byte);
        } else {
            text += glyphs[s.byte];
        }
    }
    return text;
}

// A code found, waiting for the text after it.
struct Listed {
    std::string head;  // up to the opening quote and the text before the code
    std::deque<Shown> after;
};

class Listing {
  public:
    Listing(std::string_view name, const CodeTable& table, MarkRules rules, StandardOutput& out)
        : name_(out.shown(name)), table_(table), rules_(rules), out_(out), scanner_(table) {}

    // A carriage return waits for the byte after it: the one of a CR LF line end is not
    // shown, any other is a control byte of the line like the rest.
    void take(std::uint8_t byte) {
        if (carriage_return_) {
            carriage_return_ = false;
            step('\r', byte != '\n');
        }
        if (byte == '\r') {
            carriage_return_ = true;
            return;
        }
        step(byte, true);
    }

    void finish() {
        if (carriage_return_) step('\r', true);
        flush(true);
    }

  private:
    // Takes a byte of the text, into the quotes unless it is not `shown`.
    void step(std::uint8_t byte, bool shown) {
        const auto pair = scanner_.step(byte);
        const bool line_ends = byte == '\n';
        for (Listed& l : waiting_) {
            if (!line_ends && shown) l.after.push_back({byte, scanner_.in_escape()});
        }
        if (line_ends || (!waiting_.empty() && waiting_.front().after.size() >= kAround)) {
            flush(line_ends);
        }
        if (pair && pair->is_code) found(*pair);
        if (byte == '@' && scanner_.at_pending()) {
            at_line_ = line_;
            at_column_ = column_;
        }
        if (line_ends) {
            before_.clear();
        } else if (shown) {
            before_.push_back({byte, scanner_.in_escape()});
            if (before_.size() > kAround + 2) before_.pop_front();
        }
        if (byte == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
    }

    void found(const Pair& pair) {
        std::string head(name_);
        head += ':';
        head += std::to_string(at_line_);
        head += ':';
        head += std::to_string(at_column_);
        head += ": @";
        head += static_cast<char>(pair.second);
        head += " -> ";
        head += table_.replacement_after_at(pair.second);
        if (pair.mark == PairMark::InsideWord) {
            head += rules_.skip_in_word ? " (inside a word, left as it is)" : " (inside a word)";
        } else if (pair.mark == PairMark::InsideEscape) {
            head += rules_.skip_in_escape ? " (inside an escape sequence, left as it is)"
                                          : " (inside an escape sequence)";
        }
        // The text before the at sign, which is the next to last byte taken.
        std::deque<Shown> before(before_.begin(), before_.end());
        if (!before.empty()) before.pop_back();  // the at sign
        while (before.size() > kAround) before.pop_front();
        head += ": \"";
        head += readable(before, glyphs_);
        head += '@';
        head += pair.second < 0x20 || pair.second >= 0x7F ? '?' : static_cast<char>(pair.second);
        waiting_.push_back({std::move(head), {}});
    }

    // Writes the codes whose text after is complete (all of them at a line's end).
    void flush(bool all) {
        while (!waiting_.empty() && (all || waiting_.front().after.size() >= kAround)) {
            Listed& l = waiting_.front();
            out_.write(l.head + readable(l.after, glyphs_) + "\"\n");
            waiting_.pop_front();
        }
    }

    std::string name_;  // as standard output shows it
    const CodeTable& table_;
    MarkRules rules_;
    StandardOutput& out_;
    PairScanner scanner_;
    GlyphTable glyphs_ = GlyphTable::utf8();
    std::deque<Shown> before_;
    std::deque<Listed> waiting_;
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 1;
    std::uint64_t at_line_ = 0;
    std::uint64_t at_column_ = 0;
    bool carriage_return_ = false;  // the last byte taken, not yet stepped
};

}  // namespace

void list_codes(FileHandle& file, std::string_view name, const CodeTable& table, MarkRules rules,
                StandardOutput& out) {
    TextReader reader(file);
    Listing listing(name, table, rules, out);
    for (std::string_view piece = reader.next_text(); !piece.empty(); piece = reader.next_text()) {
        for (const char byte : piece) listing.take(static_cast<std::uint8_t>(byte));
        checkpoint();
    }
    listing.finish();
}

}  // namespace mcidwex
