#include "screen/key_press.h"

#include <gtest/gtest.h>

#include <string>

namespace mcidwex {
namespace {

// Each key is whole with its last byte and not one byte earlier.
TEST(KeyPress, AKeyIsWholeWithItsLastByte) {
    for (const std::string key : {
             "k",
             "\x03",
             "\x7f",
             "é",
             "€",
             "😀",
             "\x1bOP",
             "\x1bO2P",
             "\x1b[A",
             "\x1b[15~",
             "\x1b[1;5A",
             "\x1b[[A",
             "\x1b[200~",
             "\x1bx",
             "\x1b\x1b[A",
             "\x1bé",
         }) {
        for (std::size_t length = 1; length < key.size(); ++length) {
            EXPECT_FALSE(is_whole_key(key.substr(0, length))) << key << " after " << length;
        }
        EXPECT_TRUE(is_whole_key(key)) << key;
    }
}

TEST(KeyPress, BrokenBytesEndTheKey) {
    // A character whose next byte is no continuation, a sequence broken by a control byte,
    // a stray continuation byte, a lead byte that starts nothing, an endless sequence.
    for (const std::string& bytes :
         {std::string("\xc3x"), std::string("\xe2\x82x"), std::string("\x1b[1\n"),
          std::string("\x80"), std::string("\xff"), "\x1b[" + std::string(30, '1')}) {
        EXPECT_TRUE(is_whole_key(bytes)) << bytes;
    }
    EXPECT_FALSE(is_whole_key(""));
    EXPECT_FALSE(is_whole_key("\x1b"));
}

}  // namespace
}  // namespace mcidwex
