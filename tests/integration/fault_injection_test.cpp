// Every file-system call of a run failing in turn, as storage software tests itself: a run
// without a fault counts the calls, then for n = 1 up to that count the n-th call fails (EIO;
// in a second pass ENOSPC, on the calls that can need space). After each run the user's files
// are checked: the original content is still complete under one of its names, every name
// holds a whole file (never a part, except the converted beginning two-file mode keeps in its
// output), the directory holds nothing else, and the run ended with 0 or with the number of
// the error it reported.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/captured_run.h"
#include "tests/support/fault_injection/fault_run.h"
#include "tests/support/process_run.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

// The error numbers a run ends with, by the text it reports.
const std::map<std::string, int>& error_numbers() {
    static const std::map<std::string, int> numbers = {
        {"Illegal function call", 5},
        {"Out of memory", 7},
        {"Device timeout", 24},
        {"Device fault", 25},
        {"Out of paper", 27},
        {"Bad file name or number", 52},
        {"File not found", 53},
        {"File already open", 55},
        {"Device I/O error", 57},
        {"File already exists", 58},
        {"Disk full", 61},
        {"Bad file name", 64},
        {"Too many files", 67},
        {"Device unavailable", 68},
        {"Permission denied", 70},
        {"Disk not ready", 71},
        {"Disk-media error", 72},
        {"Path/File access error", 75},
        {"Path not found", 76},
        // The system's words, as the Linux command line tells a walk's failures.
        {"Input/output error", 57},
    };
    return numbers;
}

std::optional<int> number_of(const std::string& text) {
    const auto found = error_numbers().find(text);
    if (found == error_numbers().end()) return std::nullopt;
    return found->second;
}

// The DOS command line reports at the end of its transcript.
std::optional<int> dos_report(const CapturedRun& result) {
    static const std::regex report(
        "\r\n([^\r\n]+) in module ZOR2 +at address [0-9A-F]{4}:[0-9A-F]{4}\r\n$");
    std::smatch match;
    if (!std::regex_search(result.out, match, report)) return std::nullopt;
    return number_of(match[1]);
}

// The Linux command line reports each failed file on standard error as "mcidwex: NAME: TEXT", where
// TEXT begins with the error's text; NAME is the name given, or a name the walk found below it.
std::optional<int> linux_report(const CapturedRun& result, const std::string& name) {
    const std::string lead = "mcidwex: " + name;
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(lead, 0) != 0) continue;
        const std::size_t after_name = line.find(": ", lead.size());
        if (after_name == std::string::npos) continue;
        const std::string text = line.substr(after_name + 2);
        std::optional<int> longest;
        std::size_t longest_size = 0;
        for (const auto& [error_text, number] : error_numbers()) {
            if (text.rfind(error_text, 0) == 0 && error_text.size() > longest_size) {
                longest = number;
                longest_size = error_text.size();
            }
        }
        return longest;
    }
    return std::nullopt;
}

// A screen of several of the program's blocks, so that reads and writes fail part way.
std::string screen_text(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "\x1b[1;34m@1 Menu @B\xc4\xc4 user@host @@ text @p\r\n";
    return text;
}

// The contents a file of a scenario can hold.
enum class Content { Original, Conversion, OlderBackup, OlderOutput };

const std::string& bytes_of(Content content) {
    static const std::string original = screen_text(600 * 1024);
    static const std::string conversion = reference_convert(original).out;
    static const std::string older_backup =
        "an older backup, to be replaced only by the complete original\r\n";
    // Longer than the conversion, so that any of it left behind a converted part shows.
    static const std::string older_output = std::string(800 * 1024, 'o') + "\r\n";
    switch (content) {
        case Content::Original:
            return original;
        case Content::Conversion:
            return conversion;
        case Content::OlderBackup:
            return older_backup;
        case Content::OlderOutput:
            break;
    }
    return older_output;
}

// What one name may hold after a run.
struct Allowed {
    std::vector<Content> whole;  // the complete contents it may hold
    bool may_be_absent = false;
    bool may_be_converted_part = false;  // the beginning of the conversion (two-file output)
};

enum class CommandLine { Dos, Linux };

struct Scenario {
    std::string name;
    CommandLine command_line;
    std::map<std::string, Content> before;
    // Further names of files of `before`: name -> the name it is a hard link to.
    std::map<std::string, std::string> links;
    std::vector<std::string> args;
    std::map<std::string, Allowed> after;    // every name the directory may hold
    std::map<std::string, Content> success;  // the directory after a run that ends with 0
    // A run that fails leaves the directory as it was before, or as a run that succeeds does
    // (no backup is left of a file that was not converted).
    bool all_or_nothing = false;
    // As root: the file belongs to another user and has an access list, and a converted file
    // is only ever committed with the original's owner, group, mode and access list.
    bool other_owners_file = false;
};

using enum Content;

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {.name = "OneFileMode",
         .command_line = CommandLine::Dos,
         .before = {{"MENU.ANS", Original}, {"MENU.BAK", OlderBackup}},
         .args = {"MENU.ANS"},
         .after = {{"MENU.ANS", {.whole = {Original, Conversion}}},
                   {"MENU.BAK", {.whole = {OlderBackup, Original}}}},
         .success = {{"MENU.ANS", Conversion}, {"MENU.BAK", Original}}},
        {.name = "TwoFileModeNewOutput",
         .command_line = CommandLine::Dos,
         .before = {{"IN.ANS", Original}},
         .args = {"IN.ANS", "OUT.ANS"},
         .after = {{"IN.ANS", {.whole = {Original}}},
                   {"OUT.ANS", {.may_be_absent = true, .may_be_converted_part = true}}},
         .success = {{"IN.ANS", Original}, {"OUT.ANS", Conversion}}},
        {.name = "TwoFileModeOlderOutput",
         .command_line = CommandLine::Dos,
         .before = {{"IN.ANS", Original}, {"OUT.ANS", OlderOutput}},
         .args = {"IN.ANS", "OUT.ANS"},
         .after = {{"IN.ANS", {.whole = {Original}}},
                   {"OUT.ANS", {.whole = {OlderOutput}, .may_be_converted_part = true}}},
         .success = {{"IN.ANS", Original}, {"OUT.ANS", Conversion}}},
        {.name = "LinuxInPlace",
         .command_line = CommandLine::Linux,
         .before = {{"MENU.ANS", Original}},
         .args = {"-i", "MENU.ANS"},
         .after = {{"MENU.ANS", {.whole = {Original, Conversion}}},
                   {"MENU.ANS.bak", {.whole = {Original}, .may_be_absent = true}}},
         .success = {{"MENU.ANS", Conversion}, {"MENU.ANS.bak", Original}},
         .all_or_nothing = true},
        // The walk's calls too: listing the directory given, looking at its entries.
        {.name = "LinuxTree",
         .command_line = CommandLine::Linux,
         .before = {{"MENU.ANS", Original}},
         .args = {"-i", "-r", "."},
         .after = {{"MENU.ANS", {.whole = {Original, Conversion}}},
                   {"MENU.ANS.bak", {.whole = {Original}, .may_be_absent = true}}},
         .success = {{"MENU.ANS", Conversion}, {"MENU.ANS.bak", Original}},
         .all_or_nothing = true},
        {.name = "LinuxInPlaceOverOlderBackup",
         .command_line = CommandLine::Linux,
         .before = {{"MENU.ANS", Original}, {"MENU.ANS.bak", OlderBackup}},
         .args = {"-i", "--force", "MENU.ANS"},
         .after = {{"MENU.ANS", {.whole = {Original, Conversion}}},
                   {"MENU.ANS.bak", {.whole = {OlderBackup, Original}}}},
         .success = {{"MENU.ANS", Conversion}, {"MENU.ANS.bak", Original}}},
        {.name = "LinuxInPlaceOtherOwnersFile",
         .command_line = CommandLine::Linux,
         .before = {{"MENU.ANS", Original}},
         .args = {"-i", "MENU.ANS"},
         .after = {{"MENU.ANS", {.whole = {Original, Conversion}}},
                   {"MENU.ANS.bak", {.whole = {Original}, .may_be_absent = true}}},
         .success = {{"MENU.ANS", Conversion}, {"MENU.ANS.bak", Original}},
         .all_or_nothing = true,
         .other_owners_file = true},
        // As a run killed before its last rename leaves it: the backup name is the file too,
        // and is cleared (a failure after that leaves the file without it).
        {.name = "LinuxInPlaceOverAnotherNameOfTheFile",
         .command_line = CommandLine::Linux,
         .before = {{"MENU.ANS", Original}},
         .links = {{"MENU.ANS.bak", "MENU.ANS"}},
         .args = {"-i", "MENU.ANS"},
         .after = {{"MENU.ANS", {.whole = {Original, Conversion}}},
                   {"MENU.ANS.bak", {.whole = {Original}, .may_be_absent = true}}},
         .success = {{"MENU.ANS", Conversion}, {"MENU.ANS.bak", Original}}},
    };
    return all;
}

bool is_converted_part(const std::string& bytes) {
    return bytes_of(Conversion).compare(0, bytes.size(), bytes) == 0;
}

std::string describe(const std::string& bytes) {
    static const std::map<Content, std::string> names = {{Original, "the original"},
                                                         {Conversion, "the conversion"},
                                                         {OlderBackup, "the older backup"},
                                                         {OlderOutput, "the older output"}};
    for (const auto& [content, name] : names) {
        if (bytes == bytes_of(content)) return name;
    }
    if (bytes.empty()) return "nothing";
    if (is_converted_part(bytes)) {
        return "the first " + std::to_string(bytes.size()) + " bytes of the conversion";
    }
    const std::string& conversion = bytes_of(Conversion);
    const std::string& older = bytes_of(OlderOutput);
    const auto converted = static_cast<std::size_t>(
        std::mismatch(bytes.begin(), bytes.end(), conversion.begin(), conversion.end()).first -
        bytes.begin());
    if (converted > 0 && bytes.size() == older.size() &&
        bytes.compare(converted, std::string::npos, older, converted) == 0) {
        const std::string head = converted == conversion.size()
                                     ? "the conversion"
                                     : std::to_string(converted) + " bytes of the conversion";
        return head + ", then the older output's last " + std::to_string(bytes.size() - converted) +
               " bytes";
    }
    return std::to_string(bytes.size()) + " other bytes";
}

std::string describe(const std::map<std::string, std::string>& directory) {
    std::string text;
    for (const auto& [name, bytes] : directory) {
        text += (text.empty() ? "" : ", ") + name + ": " + describe(bytes);
    }
    return text.empty() ? "nothing" : text;
}

// What is wrong with the directory and the status after a run; empty when nothing is.
std::string violation(const Scenario& scenario, const std::map<std::string, std::string>& dir,
                      const CapturedRun& result) {
    if (result.status.signal != 0) {
        return "ended by signal " + std::to_string(result.status.signal);
    }
    bool original_kept = false;
    for (const auto& [name, bytes] : dir) {
        const auto allowed = scenario.after.find(name);
        if (allowed == scenario.after.end()) return name + " is left in the directory";
        const Allowed& may = allowed->second;
        const bool whole = std::any_of(may.whole.begin(), may.whole.end(),
                                       [&](Content content) { return bytes == bytes_of(content); });
        if (!whole && !(may.may_be_converted_part && is_converted_part(bytes))) {
            return name + " holds " + describe(bytes);
        }
        original_kept = original_kept || bytes == bytes_of(Original);
    }
    for (const auto& [name, may] : scenario.after) {
        if (!dir.count(name) && !may.may_be_absent) return name + " is gone";
    }
    if (!original_kept) return "the original content is under no name";
    std::map<std::string, std::string> success;
    for (const auto& [name, content] : scenario.success) success[name] = bytes_of(content);
    if (result.status.code == 0) {
        return dir == success ? "" : "status 0, but the conversion is not complete";
    }
    std::map<std::string, std::string> before;
    for (const auto& [name, content] : scenario.before) before[name] = bytes_of(content);
    if (scenario.all_or_nothing && dir != before && dir != success) {
        return "the run failed half way";
    }
    const std::optional<int> reported = scenario.command_line == CommandLine::Dos
                                            ? dos_report(result)
                                            : linux_report(result, scenario.args.back());
    if (!reported) return "status " + std::to_string(result.status.code) + " without a report";
    if (*reported != result.status.code) {
        return "status " + std::to_string(result.status.code) + " after reporting error " +
               std::to_string(*reported);
    }
    return "";
}

struct Pass {
    const Scenario* scenario;
    InjectedError error;
};

std::string error_name(InjectedError error) {
    if (error == InjectedError::Io) return "EIO";
    return error == InjectedError::NoSpace ? "ENOSPC" : "EEXIST";
}

void PrintTo(const Pass& pass, std::ostream* out) {
    *out << pass.scenario->name << ", " << error_name(pass.error);
}

// A trace line without the test directory's name.
std::string without(std::string text, const std::string& part) {
    for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
    return text;
}

std::string pass_name(const ::testing::TestParamInfo<Pass>& info) {
    return info.param.scenario->name + error_name(info.param.error);
}

std::vector<Pass> passes() {
    std::vector<Pass> all;
    for (const Scenario& scenario : scenarios()) {
        all.push_back({&scenario, InjectedError::Io});
        all.push_back({&scenario, InjectedError::NoSpace});
        // A name taken by someone else between the choice of a fresh name and the link.
        if (scenario.command_line == CommandLine::Linux) {
            all.push_back({&scenario, InjectedError::Exists});
        }
    }
    return all;
}

// Owner, group, mode and access list: what a committed file must keep.
struct Metadata {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string access_list;
    bool operator==(const Metadata&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Metadata& m) {
    return os << m.uid << ":" << m.gid << " mode " << std::oct << m.mode << std::dec << ", "
              << m.access_list.size() << " bytes of access list";
}

Metadata metadata_of(const std::string& path) {
    Metadata m;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return m;
    m = {st.st_uid, st.st_gid, st.st_mode & 07777, ""};
    char list[256];
    const ssize_t got = ::getxattr(path.c_str(), "system.posix_acl_access", list, sizeof list);
    if (got > 0) m.access_list.assign(list, static_cast<std::size_t>(got));
    return m;
}

// Owned by nobody, mode 0640, and an access list that also lets user 65533 read and write
// (its mask is the group bits, so a list lost would give the group write access).
void give_to_another_user(const std::string& path) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    struct Entry {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    constexpr std::uint32_t kVersion = 2;
    constexpr std::uint32_t kNoId = 0xffffffff;
    const Entry entries[] = {
        {0x01, 6, kNoId}, {0x02, 6, 65533}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}};
    std::string blob(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
    blob.append(reinterpret_cast<const char*>(entries), sizeof entries);
    if (::setxattr(path.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0) != 0) {
        GTEST_SKIP() << "the temporary directory's file system keeps no access lists";
    }
}

class EveryFileCallFailing : public ::testing::TestWithParam<Pass> {};

TEST_P(EveryFileCallFailing, LeavesEveryFileWhole) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    const Scenario& scenario = *GetParam().scenario;
    if (scenario.other_owners_file && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    FaultInjector injector;
    // Runs the scenario in a fresh directory with call n failing (none when n is 0), checks
    // what the run left and returns how many calls it made.
    const auto run_and_check = [&](long n) {
        TempDir dir;
        for (const auto& [name, content] : scenario.before) dir.write(name, bytes_of(content));
        for (const auto& [name, file] : scenario.links) {
            EXPECT_EQ(::link((dir / file).c_str(), (dir / name).c_str()), 0) << name;
        }
        if (scenario.other_owners_file) give_to_another_user(dir / "MENU.ANS");
        const Metadata before = metadata_of(dir / "MENU.ANS");
        const FaultRun run = injector.run(scenario.args, {.cwd = dir.path()}, n, GetParam().error);
        const auto after = dir.snapshot();
        if (scenario.other_owners_file && after.count("MENU.ANS") != 0 &&
            after.at("MENU.ANS") == bytes_of(Conversion)) {
            EXPECT_EQ(metadata_of(dir / "MENU.ANS"), before)
                << "call " << n << " failing: committed without the original's metadata";
        }
        const auto made = static_cast<long>(run.calls.size());
        if (const std::string wrong = violation(scenario, after, run.result); !wrong.empty()) {
            ADD_FAILURE() << "call " << n << " failing ("
                          << (n == 0 || made < n ? "none did"
                                                 : without(run.calls[n - 1], dir.path() + "/"))
                          << "): " << wrong << "; status " << run.result.status.code
                          << "; after it " << describe(after);
        }
        if (n == 0) {
            EXPECT_EQ(run.result.status.code, 0) << "the run without a fault";
        }
        return made;
    };
    const long calls = run_and_check(0);
    ASSERT_GT(calls, 0) << "no call was counted: the library was not loaded, or its trace closed";
    // Call n+1 failing is a run without a fault again: it is the one above.
    for (long n = 1; n <= calls; ++n) {
        EXPECT_GE(run_and_check(n), n) << "with call " << n << " failing, fewer calls were made "
                                       << "than " << n << ", but " << calls << " without a fault";
    }
}

INSTANTIATE_TEST_SUITE_P(FaultInjection, EveryFileCallFailing, ::testing::ValuesIn(passes()),
                         pass_name);

// A walk's call failing: the directory it lists (opening the listing, reading it) or the entry
// it looks up (on a file system that gives no types) fails under its name in the system's
// words, the run ends with its error number, and the walk goes on beside it: never an empty
// directory, never a file dropped without a word.
struct WalkFault {
    std::string name;
    std::string call;     // the first call of this name whose trace line ends in `on` fails
    std::string on;       // below the test directory: a directory's path, or an entry's name
    bool unknown_types;   // the listing gives no types, so each entry is looked up
    std::string failing;  // the name the run reports failed
    bool others_convert;  // the tree's other files are converted (or listed) all the same
};

TEST(FaultInjection, AWalkCallFailingFailsThatDirectoryOrEntryAndTheWalkGoesOn) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    const std::string screen = "@1 Menu @B\r\n";
    const std::string conversion = reference_convert(screen).out;
    const std::vector<WalkFault> faults = {
        {"ListingOfTheStartRead", "getdents64", "/tree", false, "tree", false},
        {"ListingOpened", "openat", " sub", false, "tree/sub/", true},
        {"ListingRead", "getdents64", "/tree/sub", false, "tree/sub/", true},
        {"EntryLookedUp", "fstatat", " two.ans", true, "tree/sub/two.ans", true},
        {"DirectoryEntryLookedUp", "fstatat", " sub", true, "tree/sub", true},
    };
    const std::vector<std::vector<std::string>> modes = {{"--check", "-r", "tree"},
                                                         {"-i", "-r", "tree"}};
    const auto make_tree = [&](const TempDir& dir) {
        for (const char* d : {"tree", "tree/sub", "tree/zz"}) {
            ASSERT_EQ(::mkdir((dir / d).c_str(), 0755), 0);
        }
        for (const char* f : {"tree/one.ans", "tree/sub/two.ans", "tree/zz/three.ans"}) {
            dir.write(f, screen);
        }
    };
    FaultInjector injector;
    for (const WalkFault& fault : faults) {
        for (const std::vector<std::string>& args : modes) {
            const bool checking = args.front() == "--check";
            const std::string what = fault.name + " " + args.front() + ": ";
            std::map<std::string, std::string> env;
            if (fault.unknown_types) env["MCIDWEX_FAULT_UNKNOWN_TYPES"] = "1";
            // A run without a fault numbers the calls; the fault is the first that matches.
            TempDir probe;
            make_tree(probe);
            const FaultRun clean =
                injector.run(args, {.cwd = probe.path(), .env = env}, 0, InjectedError::Io);
            const std::string target = fault.on.front() == '/' ? probe.path() + fault.on : fault.on;
            long n = 0;
            for (std::size_t i = 0; i < clean.calls.size() && n == 0; ++i) {
                const std::string& line = clean.calls[i];
                const std::size_t word = line.find(' ') + 1;
                if (line.compare(word, fault.call.size() + 1, fault.call + " ") == 0 &&
                    line.ends_with(target)) {
                    n = static_cast<long>(i) + 1;
                }
            }
            ASSERT_NE(n, 0) << what << "no " << fault.call << " on " << fault.on;
            TempDir dir;
            make_tree(dir);
            const FaultRun run =
                injector.run(args, {.cwd = dir.path(), .env = env}, n, InjectedError::Io);
            EXPECT_EQ(run.result.status.code, 57) << what << run.result.err;
            EXPECT_NE(run.result.err.find("mcidwex: " + fault.failing + ": Input/output error\n"),
                      std::string::npos)
                << what << run.result.err;
            const std::size_t files = fault.others_convert ? 3 : 1;
            const std::size_t others = fault.others_convert ? 2 : 0;
            const std::string codes = std::to_string(others * (conversion.size() - screen.size()));
            EXPECT_TRUE(run.result.err.ends_with(
                std::to_string(files) + (files == 1 ? " file: " : " files: ") +
                std::to_string(others) + (checking ? " to convert (" : " converted (") + codes +
                " codes), 0 unchanged, 0 skipped, 1 failed\n"))
                << what << run.result.err;
            const auto after = dir.snapshot();
            for (const char* f : {"tree/one.ans", "tree/zz/three.ans"}) {
                const bool converts = fault.others_convert && !checking;
                EXPECT_EQ(after.at(f), converts ? conversion : screen) << what << " " << f;
                EXPECT_EQ(after.count(std::string(f) + ".bak"), converts ? 1U : 0U) << what;
            }
            EXPECT_EQ(after.at("tree/sub/two.ans"), screen) << what;
        }
    }
}

// The names a binary imports from shared libraries (without their versions).
std::set<std::string> dynamic_symbols(const std::string& binary, const std::string& which) {
    std::set<std::string> names;
    FILE* pipe = ::popen(("nm -D --format=posix " + which + " '" + binary + "'").c_str(), "r");
    if (pipe == nullptr) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string name = line;
        name = name.substr(0, name.find_first_of(" @"));
        if (!name.empty()) names.insert(name);
    }
    ::pclose(pipe);
    return names;
}

bool starts_with_any(const std::string& name, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Opening a file inside the C library or the C++ library, where no preloaded wrapper sees the
// reads and writes that follow, or calling the kernel directly.
bool opens_behind_the_wrappers(const std::string& name) {
    static const std::set<std::string> names = {
        "fopen", "fopen64", "freopen",   "freopen64", "fdopen",      "tmpfile", "tmpfile64",
        "popen", "scandir", "scandir64", "scandirat", "ftw",         "nftw",    "nftw64",
        "glob",  "glob64",  "fts_open",  "readdir_r", "readdir64_r", "syscall"};
    return names.count(name) != 0 || name.find("basic_filebuf") != std::string::npos ||
           name.find("basic_fstream") != std::string::npos ||
           name.find("basic_ifstream") != std::string::npos ||
           name.find("basic_ofstream") != std::string::npos;
}

// Calls that reach no file: memory, strings, the C++ runtime, signals, time, the locale, the
// environment, the terminal, the standard streams and the thread sanitizer's hooks.
bool reaches_no_file(const std::string& name) {
    static const std::set<std::string> names = [] {
        std::istringstream words(
            "_exit exit abort atexit getenv setenv unsetenv environ getpid getppid getpgrp "
            "getuid geteuid getgid getegid getopt getopt_long optind optarg opterr setlocale "
            "nl_langinfo newlocale uselocale freelocale isatty poll ppoll select pselect "
            "nanosleep clock_nanosleep clock_gettime time gettimeofday localtime_r usleep sleep "
            "raise kill killpg signal alarm setitimer pause snprintf sprintf vsnprintf printf "
            "fprintf vfprintf fputs fputc putc puts putchar fwrite fflush fread fgets fgetc getc "
            "getchar getline ungetc fileno setvbuf perror stdin stdout stderr malloc free calloc "
            "realloc abs qsort bsearch toupper tolower dup dup2 dup3 pipe pipe2 close_range "
            "closefrom munmap madvise posix_madvise getrlimit setrlimit prlimit sysconf umask "
            "__stack_chk_fail __assert_fail __libc_start_main __libc_single_threaded "
            "__errno_location __tls_get_addr __gmon_start__ __gxx_personality_v0 __ctype_b_loc "
            "__ctype_toupper_loc __ctype_tolower_loc __sprintf_chk __snprintf_chk "
            "__vsnprintf_chk __printf_chk __fprintf_chk __vfprintf_chk __memcpy_chk "
            "__memmove_chk __memset_chk __strcpy_chk __fdelt_chk getrandom __dynamic_cast "
            "aligned_alloc eventfd eventfd_read eventfd_write fnmatch malloc_trim getgroups "
            "sched_getaffinity __sched_cpucount dirfd");
        return std::set<std::string>(std::istream_iterator<std::string>(words), {});
    }();
    return names.count(name) != 0 ||
           starts_with_any(name, {"_Z", "__cxa_", "_ITM_", "_Unwind_", "mem", "str", "sig", "tc",
                                  "cf", "pthread_", "wcs", "wmem", "__tsan_"});
}

// The fault passes mean something only if every call the program can make on a file goes
// through a wrapper. A new call in the program must be wrapped, or said to reach no file.
TEST(FaultInjection, WrapsEveryFileCallTheProgramImports) {
    if (const std::string why = FaultInjector::why_not(); !why.empty()) GTEST_SKIP() << why;
    const std::set<std::string> imported = dynamic_symbols(program_path(), "--undefined-only");
    const std::set<std::string> wrapped =
        dynamic_symbols(FaultInjector::library(), "--defined-only");
    if (imported.empty() || wrapped.empty()) GTEST_SKIP() << "nm (binutils) cannot list symbols";
    for (const std::string& name : imported) {
        if (wrapped.count(name)) continue;
        EXPECT_FALSE(opens_behind_the_wrappers(name))
            << name
            << " opens a file inside a library, where no wrapper sees its reads and "
               "writes fail: use descriptor calls";
        EXPECT_TRUE(opens_behind_the_wrappers(name) || reaches_no_file(name))
            << "the program imports " << name
            << ": wrap it in tests/support/fault_injection/file_call_wrappers.c if it can touch "
               "a file, or add it to reaches_no_file() if it cannot";
    }
}

// Memory running out in the middle of a batch fails that file alone: each allocation of
// the run fails in turn (through a preloaded operator new[]); where one fails while the middle
// file is worked on, that file fails with 7, the others convert and the summary is written.
// The middle file is the largest: a job keeps a small file's buffers for the next file, so
// only one larger than those allocates anew.
TEST(FaultInjection, MemoryRunningOutInABatchFailsOnlyThatFile) {
#ifndef MCIDWEX_FAILING_NEW_LIBRARY
    GTEST_SKIP() << FaultInjector::why_not();
#else
    const std::string screen = "@1 Menu @B\r\n";
    std::string large;
    while (large.size() < 24 * 1024) large += screen;
    int middle_file_failures = 0;
    for (int n = 1; n < 200; ++n) {
        TempDir dir;
        dir.write("a.ans", screen);
        dir.write("b.ans", large);
        dir.write("c.ans", screen);
        const CapturedRun run =
            run_captured({"-i", "-j", "1", "a.ans", "b.ans", "c.ans"},
                         {.cwd = dir.path(),
                          .env = {{"LD_PRELOAD", preloadable(MCIDWEX_FAILING_NEW_LIBRARY)},
                                  {"MCIDWEX_FAIL_NEW_ARRAY_AT", std::to_string(n)}}});
        if (run.status.code == 0 && run.err.find("Out of memory") == std::string::npos) break;
        if (run.err.find("mcidwex: b.ans: Out of memory\n") == std::string::npos) continue;
        ++middle_file_failures;
        EXPECT_EQ(run.status.code, 7) << n;
        EXPECT_NE(
            run.err.find("3 files: 2 converted (4 codes), 0 unchanged, 0 skipped, 1 failed\n"),
            std::string::npos)
            << n << ": " << run.err;
        EXPECT_EQ(dir.snapshot(), (std::map<std::string, std::string>{
                                      {"a.ans", reference_convert(screen).out},
                                      {"a.ans.bak", screen},
                                      {"b.ans", large},
                                      {"c.ans", reference_convert(screen).out},
                                      {"c.ans.bak", screen},
                                  }))
            << n;
    }
    EXPECT_GT(middle_file_failures, 0)
        << "no allocation failed while the middle file was worked on";
#endif
}

}  // namespace
}  // namespace mcidwex::testing
