#include "conversion/name_check.h"

#include <gtest/gtest.h>

namespace mcidwex {
namespace {

TEST(NameCheck, AcceptsAndRefusesNames) {
    const std::string cwd = "/home/sysop";
    struct Case {
        std::string name;
        bool valid;
    };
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

TEST(NameCheck, FullPathOfAtMost129CharactersWithTheCurrentDirectory) {
    const std::string cwd = "/srv";  // "/srv/" is 5 characters
    EXPECT_TRUE(is_valid_file_name(std::string(124, 'A'), cwd));
    EXPECT_FALSE(is_valid_file_name(std::string(125, 'A'), cwd));
    EXPECT_TRUE(is_valid_file_name("\\" + std::string(128, 'A'), cwd));
    EXPECT_FALSE(is_valid_file_name("\\" + std::string(129, 'A'), cwd));
    // The dots are resolved before the length counts.
    EXPECT_TRUE(is_valid_file_name("X\\..\\" + std::string(124, 'A'), cwd));
    EXPECT_FALSE(is_valid_file_name("C:\\" + std::string(127, 'A'), cwd));
}

}  // namespace
}  // namespace mcidwex
