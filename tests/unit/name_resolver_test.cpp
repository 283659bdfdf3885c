/*
 * Builds a small directory tree and checks the path that a typed name resolves to, whether it
 * exists, and the error when a part on the way is no directory.
 */
#include "dos_cli/name_resolver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fatal_error.h"
#include "tests/support/temp_dir.h"

namespace mcidwex {
namespace {

using testing::TempDir;

TEST(NameResolver, LooksUpEachPartIgnoringCaseExactSpellingFirst) {
    TempDir dir;
    ::mkdir((dir / "GFiles").c_str(), 0755);
    dir.write("GFiles/menu.ans", "x");
    dir.write("GFiles/Both.ans", "1");
    // The three spellings differ in case alone, so the test needs a file system that tells case
    // apart.
    dir.write("GFiles/BOTH.ANS", "2");
    dir.write("GFiles/both.ANS", "3");
    struct Case {
        std::string name;
        std::string path;
        bool exists;
    };
    // "bOTH.ans" matches no spelling exactly; "BOTH.ANS" wins because "O" (0x4F) sorts before "o"
    // (0x6F).
    for (const Case& c : {
             Case{"/GFILES/MENU.ANS", "/GFiles/menu.ans", true},
             Case{"\\gfiles\\Menu.Ans", "/GFiles/menu.ans", true},
             Case{"/GFiles/Both.ans", "/GFiles/Both.ans", true},  // exact spelling wins
             Case{"/gfiles/bOTH.ans", "/GFiles/BOTH.ANS", true},  // else first in byte order
             Case{"/GFILES/New.Ans", "/GFiles/New.Ans", false},   // created as typed
             Case{"/GFILES/./MENU.ANS", "/GFiles/./menu.ans", true},
         }) {
        const ResolvedName got = resolve_name(dir.path() + c.name);
        EXPECT_EQ(got.path, dir.path() + c.path) << c.name;
        EXPECT_EQ(got.exists, c.exists) << c.name;
    }
}

TEST(NameResolver, AMissingDirectoryIsPathNotFound) {
    TempDir dir;
    dir.write("file", "x");
    // "/file/." came from fuzzing: a "." part after a file is no directory either.
    for (const std::string name : {"/nodir/x", "/file/x", "/file/.", "/FILE/..", "/file/./x"}) {
        try {
            // The result is dropped, as the call must throw. "/FILE/.." fails too: ".." isn't
            // cancelled against a file found ignoring case.
            resolve_name(dir.path() + name);
            ADD_FAILURE() << name;
        } catch (const FatalError& e) {
            EXPECT_EQ(e.error(), Error::PathNotFound) << name;
        }
    }
}

}  // namespace
}  // namespace mcidwex
