/*
 * Checks how the text after a program name is cut into words and how those words choose a mode.
 * split_command_tail() gives each word twice, as typed and in upper case, and its result goes
 * straight into choose_mode(), so the empty words that double spaces make count there too. The
 * reverse step, joining arguments into one tail, is checked by itself.
 */
#include "dos_cli/command_tail.h"

#include <gtest/gtest.h>

#include "dos_cli/mode.h"

namespace mcidwex {
namespace {

std::vector<std::string> shown(const std::vector<FileName>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.shown);
    return out;
}

TEST(CommandTail, SplitsAtSingleSpacesAndUpperCases) {
    struct Case {
        std::string tail;
        std::vector<std::string> words;
    };
    // Two spaces between words give an empty word, while leading and trailing ones give none. A
    // tab does not separate, the tenth word and later ones are dropped, and bytes above 0x7F keep
    // their value.
    for (const Case& c : {
             Case{"", {}},
             Case{"     ", {}},
             Case{"in.txt out.txt", {"IN.TXT", "OUT.TXT"}},
             Case{"   in.txt out.txt   ", {"IN.TXT", "OUT.TXT"}},
             Case{"a  b", {"A", "", "B"}},
             Case{"a\tb", {"A\tB"}},
             Case{"1 2 3 4 5 6 7 8 9 10 11", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
             Case{"caf\xe9 \xe1x", {"CAF\xe9", "\xe1X"}},
         }) {
        EXPECT_EQ(shown(split_command_tail(c.tail)), c.words) << c.tail;
    }
}

TEST(CommandTail, KeepsTheTypedSpellingBesideEachWord) {
    const auto words = split_command_tail(" Menu.ans  new.ANS");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].typed, "Menu.ans");
    EXPECT_EQ(words[1].typed, "");
    EXPECT_EQ(words[2].typed, "new.ANS");
    EXPECT_EQ(words[2].shown, "NEW.ANS");
}

TEST(CommandTail, ArgumentsAreJoinedWithNothingCut) {
    const std::string long_name(300, 'n');
    EXPECT_EQ(command_tail_from_arguments({"a", long_name, "b c"}), "a " + long_name + " b c");
    EXPECT_EQ(command_tail_from_arguments({}), "");
}

TEST(Mode, HelpSwitchAsFirstWordThenTheWordCountDecide) {
    struct Case {
        std::string tail;
        Mode mode;
    };
    // The switch counts only as the whole first word: "-? x y z" is Usage despite its four words,
    // "/?x" is a file name. "a  b" has three words, the middle one empty, which is one too many.
    for (const Case& c : {
             Case{"", Mode::Usage},
             Case{"/?", Mode::Usage},
             Case{"-?", Mode::Usage},
             Case{"-? x y z", Mode::Usage},
             Case{"menu.ans", Mode::OneFile},
             Case{"in.txt /?", Mode::TwoFile},
             Case{"in.txt --help", Mode::TwoFile},
             Case{"a  b", Mode::TooManyWords},
             Case{"a b c d e f g h i j", Mode::TooManyWords},
             Case{"/?x", Mode::OneFile},
         }) {
        EXPECT_EQ(choose_mode(split_command_tail(c.tail)), c.mode) << c.tail;
    }
}

}  // namespace
}  // namespace mcidwex
