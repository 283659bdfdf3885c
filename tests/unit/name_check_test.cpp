/*
 * Checks which typed names pass as DOS file names, given the Linux directory they are typed in.
 * The first test pairs names with verdicts, covering characters, drive, dots and climbing above
 * the root. The second walks the length limit from both sides, for each way of writing the start
 * of a path.
 */
#include "dos_cli/name_check.h"

#include <gtest/gtest.h>

namespace mcidwex {
namespace {

TEST(NameCheck, AcceptsAndRefusesNames) {
    // Two levels deep, so two ".." parts just reach the root and are accepted, while a third would
    // climb above it and is refused.
    const std::string cwd = "/home/sysop";
    struct Case {
        std::string name;
        bool valid;
    };
    // Wildcards are refused in the last part only: "DIR*\MENU" passes, "MENU.*" does not. A colon
    // is accepted just after a single leading letter, and a drive with no name behind it is
    // refused.
    for (const Case& c : {
             Case{"MENU.ANS", true},
             Case{"menu", true},
             Case{"GFILES\\MENU.ANS", true},
             Case{"gfiles/menu.ans", true},
             Case{"\\ABS\\MENU.ANS", true},
             Case{"C:\\BBS\\MENU.ANS", true},
             Case{"C:MENU", true},
             Case{".\\MENU", true},
             Case{"..\\MENU", true},
             Case{"$(touch X)", true},
             Case{"A&B'C`D$E", true},
             Case{"MENU\x01", false},
             Case{"ME\tNU", false},
             Case{"A\"B", false},
             Case{"A+B", false},
             Case{"A,B", false},
             Case{"A;B", false},
             Case{"A<B", false},
             Case{"A=B", false},
             Case{"A>B", false},
             Case{"A[B", false},
             Case{"A]B", false},
             Case{"A|B", false},
             Case{"AB:C", false},
             Case{"1:MENU", false},
             Case{"C:", false},
             Case{"MENU.*", false},
             Case{"MEN?.ANS", false},
             Case{"DIR*\\MENU", true},
             Case{"A.B.C", false},
             Case{".HIDDEN", false},
             Case{"DIR\\.X", false},
             Case{"A\\\\B", false},
             Case{"DIR\\", false},
             Case{"", false},
             Case{"..\\..\\MENU", true},
             Case{"..\\..\\..\\MENU", false},
             Case{"\\..\\MENU", false},
         }) {
        EXPECT_EQ(is_valid_file_name(c.name, cwd), c.valid) << c.name;
    }
}

// The full path is the drive ("C:", given or not), then the path from its root.
TEST(NameCheck, PathOfAtMost129CharactersWithTheDriveInFront) {
    // The second directory is 120 characters long: if it counted, even the 20-letter name would
    // come to 141 and be refused.
    for (const std::string& cwd : {std::string("/srv"), "/" + std::string(119, 'd')}) {
        // A relative name counts from the root: the Linux directory around it is no DOS path.
        EXPECT_TRUE(is_valid_file_name(std::string(20, 'A'), cwd)) << cwd.size();
        // Drive 2, root backslash 1 and 126 letters make 129, the longest accepted; one more
        // letter makes 130.
        EXPECT_TRUE(is_valid_file_name(std::string(126, 'A'), cwd));
        EXPECT_FALSE(is_valid_file_name(std::string(127, 'A'), cwd));
        EXPECT_FALSE(is_valid_file_name(std::string(128, 'A'), cwd));
        EXPECT_TRUE(is_valid_file_name("\\" + std::string(126, 'A'), cwd));
        EXPECT_FALSE(is_valid_file_name("\\" + std::string(127, 'A'), cwd));
        EXPECT_FALSE(is_valid_file_name("\\" + std::string(128, 'A'), cwd));
        EXPECT_TRUE(is_valid_file_name("C:\\" + std::string(126, 'A'), cwd));
        EXPECT_FALSE(is_valid_file_name("C:\\" + std::string(127, 'A'), cwd));
        // The root backslash counts although it isn't typed, so the limit is again 126 letters.
        EXPECT_TRUE(is_valid_file_name("C:" + std::string(126, 'A'), cwd));
        EXPECT_FALSE(is_valid_file_name("C:" + std::string(127, 'A'), cwd));
        // The dots are resolved before the length counts.
        EXPECT_TRUE(is_valid_file_name("X\\..\\" + std::string(126, 'A'), cwd));
        // A leading ".." with no earlier part to cancel keeps its three characters: 2 + 1 + 3 +
        // 123 = 129, and 124 letters make 130.
        EXPECT_TRUE(is_valid_file_name("..\\" + std::string(123, 'A'), cwd));
        EXPECT_FALSE(is_valid_file_name("..\\" + std::string(124, 'A'), cwd));
    }
}

}  // namespace
}  // namespace mcidwex
