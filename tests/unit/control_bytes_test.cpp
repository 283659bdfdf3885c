#include "linux_cli/control_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace mcidwex::testing {
namespace {

TEST(ControlBytes, EveryControlCharacterOfANameBecomesAQuestionMark) {
    struct Case {
        std::string name;
        std::string shown;
    };
    for (const Case& c : std::vector<Case>{
             {"menu.ans", "menu.ans"},
             {"a\x1b]0;title\x07.ans", "a?]0;title?.ans"},
             {"tab\there\x7f", "tab?here?"},
             // C1 controls as UTF-8 (U+009B is CSI, U+0085 next line): one "?" each.
             {"a\xc2\x9b"
              "2J.ans",
              "a?2J.ans"},
             {"\xc2\x80\xc2\x85\xc2\x9f", "???"},
             // Raw C1 bytes, which a Latin-1 terminal obeys, outside any UTF-8 sequence.
             {"a\x9b"
              "2J",
              "a?2J"},
             {"\x90\x9d\x80", "???"},
             // A lead byte whose sequence is cut short, then a C1 byte.
             {"\xe2\x9b", "\xe2?"},
             // An overlong form of ESC stays bytes; its 0x9B-range continuation is replaced.
             {"\xc0\x9b", "\xc0?"},
             // Printable text stays: U+00A0 on, other scripts, and Latin-1 bytes from 0xA0.
             {"caf\xc3\xa9 \xc2\xa0\xe2\x82\xac\xf0\x9f\x98\x80",
              "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac\xf0\x9f\x98\x80"},
             {"caf\xe9\xa0", "caf\xe9\xa0"},
             // Continuation bytes 0x80 to 0x9F inside a valid sequence are part of it.
             {"\xe2\x80\x94", "\xe2\x80\x94"},
         }) {
        EXPECT_EQ(with_control_bytes_replaced(c.name), c.shown) << c.name;
    }
}

}  // namespace
}  // namespace mcidwex::testing
