// The bash completion: the options --help lists, no file names for an option's value, file
// names everywhere else. It is driven as bash drives it: the words typed in COMP_WORDS (split
// at a "=" as bash splits them), then the completion function, whose COMPREPLY is the answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <sstream>

#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

using Words = std::vector<std::string>;

// The script gets the completion, then the program (not run), then the words after "mcidwex".
constexpr char kComplete[] =
    "source \"$1\" || exit 1\n"
    "shift 2\n"
    "COMP_WORDS=(mcidwex \"$@\")\n"
    "COMP_CWORD=$#\n"
    "_mcidwex\n"
    "for word in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$word\"; done\n";

// A directory with a few names to complete.
class BashCompletion : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir((dir_ / "menus").c_str(), 0755), 0);
        for (const char* name : {"menu.ans", "menus/one.ans", "-x.ans", "old menu.ans"}) {
            dir_.write(name, "@g");
        }
    }

    // What the completion offers for the last of the words (sorted).
    std::set<std::string> offered(const Words& words) const {
        const CapturedRun run = run_captured(
            words, {.cwd = dir_.path(),
                    .wrapper = {"bash", "-c", kComplete, "bash", MCIDWEX_BASH_COMPLETION}});
        EXPECT_EQ(run.status.code, 0) << ::testing::PrintToString(words) << run.err;
        EXPECT_EQ(run.err, "") << ::testing::PrintToString(words);
        std::set<std::string> found;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) found.insert(line);
        return found;
    }

    TempDir dir_;
};

struct HelpOption {
    std::string letter;  // "-i", or empty
    std::string name;    // "--in-place"
    std::string value;   // "", "=EXT" or "[=SUFFIX]"
};

// The Linux command line's options as --help lists them.
std::vector<HelpOption> options_in_help() {
    const CapturedRun help = run_captured({"--help"});
    const std::string linux_part = help.out.substr(help.out.find("The Linux command line"));
    const std::regex line(R"(^  (?:(-\S), |    )(--[a-z-]+)(\[=[A-Z]+\]|=[A-Z]+)? )");
    std::vector<HelpOption> options;
    std::istringstream lines(linux_part);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line)) options.push_back({m[1], m[2], m[3]});
    }
    return options;
}

TEST_F(BashCompletion, OffersTheOptionsThatHelpLists) {
    const std::vector<HelpOption> listed = options_in_help();
    ASSERT_GE(listed.size(), 20u);
    std::set<std::string> names;
    for (const HelpOption& o : listed) {
        if (!o.letter.empty()) names.insert(o.letter);
        names.insert(o.name);
    }
    EXPECT_EQ(offered({"-"}), names);
    EXPECT_EQ(offered({"-i", "menu.ans", "-"}), names);
}

// Checked for every option of --help by what its line says of its value.
TEST_F(BashCompletion, OffersNoFileNameForAnOptionsValue) {
    const std::set<std::string> files = {"menu.ans", "menus"};
    for (const HelpOption& o : options_in_help()) {
        const std::string shown = o.name + o.value;
        if (o.value.starts_with("=")) {
            // --ext=EXT: also --ext EXT, -e EXT and an abbreviation --ex EXT.
            EXPECT_EQ(offered({"-r", o.name, "me"}), std::set<std::string>()) << shown;
            EXPECT_EQ(offered({"-r", o.name.substr(0, 4), "me"}), std::set<std::string>()) << shown;
            if (!o.letter.empty()) {
                EXPECT_EQ(offered({"-r", o.letter, "me"}), std::set<std::string>()) << shown;
                EXPECT_EQ(offered({"-r" + o.letter.substr(1), "me"}), std::set<std::string>())
                    << shown;
            }
        } else {
            // The next word is a name.
            EXPECT_EQ(offered({"-r", o.name, "me"}), files) << shown;
            if (!o.letter.empty()) {
                EXPECT_EQ(offered({"-r", o.letter, "me"}), files) << shown;
            }
        }
        if (!o.value.empty()) {
            // bash splits "--in-place=.or" into "--in-place", "=" and ".or".
            EXPECT_EQ(offered({"-r", o.name, "="}), std::set<std::string>()) << shown;
            EXPECT_EQ(offered({"-r", o.name, "=", "me"}), std::set<std::string>()) << shown;
            EXPECT_EQ(offered({"-r", o.name + "=me"}), std::set<std::string>()) << shown;
        }
    }
}

struct CompletionCase {
    Words words;
    std::set<std::string> offered;
};

TEST_F(BashCompletion, CompletesOptionsAndNamesWhereTheCommandLinesTakeThem) {
    const std::vector<CompletionCase> cases = {
        {{"--re"}, {"--recursive", "--replace-backup", "--restore"}},
        {{"-i", "--skip"}, {"--skip-in-word", "--skip-in-escape"}},
        {{"me"}, {"menu.ans", "menus"}},
        {{"-i", "old"}, {"old menu.ans"}},
        {{"-i", "menus/"}, {"menus/one.ans"}},
        {{"-r", "-j", "4", "me"}, {"menu.ans", "menus"}},
        {{"-rj", "4", "-e", "ans", "me"}, {"menu.ans", "menus"}},
        // After "--" every word is a name.
        {{"-i", "--", "-"}, {"-x.ans"}},
        // The DOS command line takes names only.
        {{"menu.ans", "-"}, {"-x.ans"}},
        {{"-?", "-"}, {"-x.ans"}},
    };
    for (const CompletionCase& c : cases) {
        EXPECT_EQ(offered(c.words), c.offered) << ::testing::PrintToString(c.words);
    }
}

TEST_F(BashCompletion, IsTheCompletionOfTheProgramsName) {
    const CapturedRun run =
        run_captured({}, {.wrapper = {"bash", "-c", "source \"$1\" && complete -p mcidwex", "bash",
                                      MCIDWEX_BASH_COMPLETION}});
    EXPECT_EQ(run.out, "complete -F _mcidwex mcidwex\n") << run.err;
}

}  // namespace
}  // namespace mcidwex::testing
