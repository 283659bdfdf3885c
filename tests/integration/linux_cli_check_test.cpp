// --check changes nothing, and its lines and exit status say what -i would do; -c writes only
// the converted bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

// A SAUCE record whose author holds an at-sign pair of the table.
std::string sauce_record() {
    const auto padded = [](std::string text, std::size_t size) {
        // Pads short text with spaces and cuts longer text, so each field keeps its width and the
        // ones after it stay at their offsets.
        text.resize(size, ' ');
        return text;
    };
    // The title's @g and the author's @h are both pairs that would convert in plain text. The
    // tests expect them to be neither counted nor changed here.
    std::string record = "SAUCE00" + padded("Title with @g", 35) + padded("me@home", 20) +
                         padded("", 20) + "20261224";
    // The NULs are built by count, as a literal holding them would end at its first NUL when
    // appended. The fields now make 7 + 35 + 20 + 20 + 8 + 4 + 2 = 96 bytes, and the resize fills
    // the remaining 32 with NULs.
    record += std::string(4, '\0') + "\x01\x01";  // FileSize, DataType, FileType
    record.resize(128, '\0');                     // TInfo, no comments, TFlags, TInfoS
    return record;
}

// Sets up one entry for each outcome the cases below name: converted, unchanged, skipped or
// failed. The exact counts and positions in their expected output depend on these bytes, so a
// change here means changing the cases too.
void write_board(const TempDir& dir) {
    // Three codes count here: @g at 1:4, @h at 2:8 inside a word, and @F at 3:1. Neither @@g nor
    // @z is counted.
    dir.write("menu.ans", "Hi @g there\r\nmail me@home.com @@g @z\r\n@F");
    dir.write("plain.ans", screen_without_codes(1));
    dir.write("art.ans", "@c art\r\n\x1a" + sauce_record());
    // The length is passed because the text holds NULs. The first is at offset 2, the offset the
    // skip message reports; the @g after them counts only under --force.
    dir.write("prog.exe", std::string("MZ\0\0@g", 6));
    // Makes menu.ans fail unless --replace-backup is given. It holds a code itself, yet is skipped
    // for its name when passed as an argument.
    dir.write("menu.ans.bak", "@g an older backup");
    ::symlink("menu.ans", (dir / "link.ans").c_str());
    ::mkdir((dir / "sub").c_str(), 0755);
}

struct CheckCase {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    // 0 when nothing would change and 1 when something would, but a failure's error number takes
    // precedence: one file to convert beside one failed gives 58. With several failures the last
    // case expects 53, from gone.ans, the first to fail, and not the 58 of menu.ans.
    int status;
};

TEST(LinuxCheck, ListsWhatWouldChangeWithTheRightStatusAndChangesNothing) {
    const std::vector<CheckCase> cases = {
        {{"--check", "plain.ans"},
         "",
         "1 file: 0 to convert (0 codes), 1 unchanged, 0 skipped, 0 failed\n",
         0},
        // menu.ans.bak is there: -i would fail on it.
        {{"--check", "menu.ans", "plain.ans", "art.ans"},
         "art.ans: 1 code to convert\n",
         "mcidwex: menu.ans: would fail: its backup menu.ans.bak already exists "
         "(--replace-backup replaces it)\n"
         "3 files: 1 to convert (1 code), 1 unchanged, 0 skipped, 1 failed\n",
         58},
        {{"--check", "--replace-backup", "menu.ans", "plain.ans", "art.ans"},
         "menu.ans: 3 codes to convert\nart.ans: 1 code to convert\n",
         "3 files: 2 to convert (4 codes), 1 unchanged, 0 skipped, 0 failed\n",
         1},
        {{"--check", "-v", "--replace-backup", "menu.ans", "art.ans"},
         "menu.ans: 3 codes to convert\n"
         "menu.ans:1:4: @g -> %AB: \"Hi @g there\"\n"
         "menu.ans:2:8: @h -> %BD (inside a word): \"mail me@home.com @@g \"\n"
         "menu.ans:3:1: @F -> %AD: \"@F\"\n"
         "art.ans: 1 code to convert\n"
         "art.ans:1:1: @c -> %BN: \"@c art\"\n",
         "2 files: 2 to convert (4 codes), 0 unchanged, 0 skipped, 0 failed\n",
         1},
        {{"--check", "prog.exe", "link.ans", "sub", "menu.ans.bak"},
         "",
         "mcidwex: prog.exe: is a binary file (a NUL byte at offset 2), skipped\n"
         "mcidwex: link.ans: is a symbolic link, skipped\n"
         "mcidwex: sub: is a directory (-r converts the files below it)\n"
         "mcidwex: menu.ans.bak: ends in .bak (a backup), skipped\n"
         "4 files: 0 to convert (0 codes), 0 unchanged, 3 skipped, 1 failed\n",
         75},
        {{"--check", "--force", "prog.exe"},
         "prog.exe: 1 code to convert\n",
         "1 file: 1 to convert (1 code), 0 unchanged, 0 skipped, 0 failed\n",
         1},
        {{"--check", "-q", "gone.ans", "menu.ans", "no/such.ans", "prog.exe"},
         "",
         "mcidwex: gone.ans: File not found\n"
         "mcidwex: menu.ans: would fail: its backup menu.ans.bak already exists "
         "(--replace-backup replaces it)\n"
         "mcidwex: no/such.ans: Path not found\n",
         53},
    };
    for (const CheckCase& c : cases) {
        TempDir dir;
        write_board(dir);
        // Taken in full, access times included, unlike in the -c test below: --check has to leave
        // even those as they were.
        const auto before = full_snapshot(dir);
        const CapturedRun run = run_captured(c.args, {.cwd = dir.path()});
        // The leading :: is needed, since inside mcidwex::testing a plain testing:: would name
        // this namespace and not GoogleTest's.
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.out, c.out) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
        EXPECT_EQ(run.status.code, c.status) << shown;
        EXPECT_EQ(full_snapshot(dir), before) << shown;
    }
}

struct StdoutCase {
    std::vector<std::string> args;
    // Matters only to the cases that name no file or give "-", which stands for standard input
    // even after "--".
    std::string input;  // standard input
};

TEST(LinuxStdout, WritesOnlyTheConvertedBytesFromAFileOrStandardInput) {
    const std::string art = screen_with_codes(5, 200) + "\x1a" + sauce_record();
    // Only the text before the 0x1A byte goes through converted(), so a run that also touched the
    // pairs in the record would not match.
    const std::string expected =
        converted(screen_with_codes(5, 200)) + "\x1a" + sauce_record();  // the record as it was
    const std::vector<StdoutCase> cases = {
        {{"-c", "art.ans"}, ""},
        {{"--stdout", "--", "art.ans"}, ""},
        {{"-c", "link.ans"}, ""},  // reading only: a link is followed
        {{"-c"}, art},
        {{"-c", "-"}, art},
        {{"-c", "--", "-"}, art},
    };
    for (const StdoutCase& c : cases) {
        TempDir dir;
        dir.write("art.ans", art);
        ::symlink("art.ans", (dir / "link.ans").c_str());
        // Reading art.ans may move its access time, so that is left out of both snapshots;
        // everything else must stay equal.
        const auto before = without_access_times(full_snapshot(dir));
        const CapturedRun run = run_captured(c.args, {.cwd = dir.path()}, {.input = c.input});
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.status.code, 0) << shown;
        // Compared inside EXPECT_TRUE so that a mismatch reports the size and does not print the
        // whole screen.
        EXPECT_TRUE(run.out == expected) << shown << " gave " << run.out.size() << " bytes";
        EXPECT_EQ(run.err, "") << shown;
        EXPECT_EQ(without_access_times(full_snapshot(dir)), before) << shown;
    }
}

TEST(LinuxStdout, FailuresGoToStandardErrorWithTheErrorNumber) {
    TempDir dir;
    dir.write("menu.ans", screen_with_codes(1));
    const CapturedRun missing = run_captured({"-c", "gone.ans"}, {.cwd = dir.path()});
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "mcidwex: gone.ans: File not found\n");
    EXPECT_EQ(missing.status.code, 53);

    // "mcidwex -c menu.ans >> menu.ans" would feed the output back into the input.
    const CapturedRun onto_itself =
        run_captured({"-c", "menu.ans"}, {.cwd = dir.path()}, {.out_append_to = dir / "menu.ans"});
    EXPECT_EQ(onto_itself.err, "mcidwex: menu.ans: File already open\n");
    EXPECT_EQ(onto_itself.status.code, 55);
    // Standard output was opened for appending, so the old text survives the open and any byte the
    // run wrote would show up after it.
    EXPECT_EQ(dir.read("menu.ans"), screen_with_codes(1));
}

// "mcidwex --check -v *.ans >> list.ans" would list its own lines without end.
TEST(LinuxCheck, AFileStandardOutputIsRedirectedOntoIsRefused) {
    TempDir dir;
    dir.write("menu.ans", "@g\n");
    dir.write("list.ans", "@F\n");
    const CapturedRun run = run_captured({"--check", "-v", "menu.ans", "list.ans"},
                                         {.cwd = dir.path()}, {.out_append_to = dir / "list.ans"});
    // The refusal's 55 takes precedence over the 1 that menu.ans alone would give.
    EXPECT_EQ(run.status.code, 55);
    EXPECT_EQ(run.err,
              "mcidwex: list.ans: File already open\n"
              "2 files: 1 to convert (1 code), 0 unchanged, 0 skipped, 1 failed\n");
    // The refusal covers list.ans alone: menu.ans is still listed, and its two lines land after
    // the old @F, which gets no line of its own.
    EXPECT_EQ(dir.read("list.ans"),
              "@F\nmenu.ans: 1 code to convert\nmenu.ans:1:1: @g -> %AB: \"@g\"\n");
}

// Covers both modes that write to standard output. The run has to die of the signal itself, as
// other filters in a pipeline do, and not turn the failed write into an error message and exit
// number.
TEST(LinuxStdout, EndsQuietlyBySigpipeWhenItsReaderHasGone) {
    TempDir dir;
    dir.write("menu.ans", screen_with_codes(1, 10000));
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-c", "menu.ans"}, {"--check", "-v", "menu.ans"}}) {
        const CapturedRun run = run_captured(args, {.cwd = dir.path()}, {.out_reader_gone = true});
        EXPECT_EQ(run.status.signal, SIGPIPE) << ::testing::PrintToString(args);
        EXPECT_EQ(run.err, "") << ::testing::PrintToString(args);
    }
}

}  // namespace
}  // namespace mcidwex::testing
