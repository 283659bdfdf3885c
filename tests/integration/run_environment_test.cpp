// What the process meets around a run: closed standard descriptors, a file-size limit, too
// little memory, a transcript nobody reads, signals its caller ignores.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <set>

#include "tests/integration/refusal_checks.h"
#include "tests/integration/terminal_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_run.h"

namespace mcidwex::testing {
namespace {

// The program under `sh -c SCRIPT`, where "$@" is the program and its arguments.
std::vector<std::string> shell(const std::string& script) {
    return {"sh", "-c", script, "sh"};
}

TEST(RunEnvironment, ClosedStandardDescriptorsNeverReceiveTheTranscript) {
    for (const char* closing : {">&-", "<&- >&-", "<&- >&- 2>&-"}) {
        TempDir dir;
        const std::string in = "text @g and @F, " + std::string(5000, '@');
        dir.write("in.ans", in);
        const CapturedRun result = run_captured(
            {"in.ans", "out.ans"},
            {.cwd = dir.path(), .wrapper = shell(std::string("exec \"$@\" ") + closing)});
        EXPECT_EQ(result.status.code, 0) << closing;
        EXPECT_EQ(result.out, "") << closing;
        EXPECT_TRUE(dir.read("out.ans") == reference_convert(in).out) << closing;
    }
}

TEST(RunEnvironment, AFileSizeLimitIsADiskFull) {
    TempDir dir;
    std::string in;
    for (int i = 0; i < 1000; ++i) in += "line @g of @F text\r\n";
    dir.write("in.ans", in);
    const CapturedRun result = run_captured(
        {"in.ans", "out.ans"}, {.cwd = dir.path(), .wrapper = {"prlimit", "--fsize=4096"}});
    EXPECT_EQ(result.status.signal, 0);
    EXPECT_EQ(result.status.code, 61);
    EXPECT_TRUE(ends_with_report(result.out, "Disk full")) << result.out.substr(0, 200);
    EXPECT_TRUE(dir.read("out.ans") == reference_convert(in).out.substr(0, 4096));
}

// How many pairs of `in` are whole within the first `bytes` bytes of its conversion.
long pairs_within(const std::string& in, std::size_t bytes) {
    long pairs = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < in.size();) {
        if (in[i] != '@' || i + 1 == in.size()) {
            ++out;
            ++i;
            continue;
        }
        out += reference_convert(in.substr(i, 2)).out.size();
        if (out > bytes) break;
        ++pairs;
        i += 2;
    }
    return pairs;
}

// A large file converted piece by piece on threads that write their own pieces, dense or
// sparse, meets the file-size limit inside a piece: the bytes before the limit are there, the
// pieces after it are not written, and the last count told is exactly the pairs written.
TEST(RunEnvironment, AFileSizeLimitInsideAPieceOfALargeFileIsADiskFullWithTheCountWritten) {
    constexpr std::size_t kLimit = (5 << 20) + 4097;
    for (const std::string_view line : {"@g @@@ text @F\r\n",
                                        "a line of text with one @g code in it, "
                                        "and nothing else of note here\r\n"}) {
        SCOPED_TRACE(line);
        TempDir dir;
        std::string in;
        while (in.size() < (12 << 20)) in += line;
        dir.write("in.ans", in);
        const CapturedRun result = run_captured(
            {"in.ans", "out.ans"},
            {.cwd = dir.path(), .wrapper = {"prlimit", "--fsize=" + std::to_string(kLimit)}});
        EXPECT_EQ(result.status.signal, 0);
        EXPECT_EQ(result.status.code, 61);
        // To a pipe: the limit does not cut the transcript.
        const std::string& transcript = result.out;
        EXPECT_TRUE(ends_with_report(transcript, "Disk full")) << transcript.substr(0, 200);
        EXPECT_TRUE(dir.read("out.ans") == reference_convert(in).out.substr(0, kLimit));
        const std::string last =
            "MCI Codes Converted: " + std::to_string(pairs_within(in, kLimit)) + " \r\n";
        const std::size_t at = transcript.rfind("MCI Codes Converted: ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(transcript.substr(at, last.size()), last);
    }
}

// Standard output into a pipe that nobody reads, input from a FIFO that the test holds.
class UnreadTranscriptRun {
  public:
    UnreadTranscriptRun(const TempDir& dir, const std::vector<std::string>& args) {
        if (::pipe2(transcript_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = start_program(args, {.cwd = dir.path()}, {.out = transcript_[1]});
        ::close(transcript_[1]);
    }
    ~UnreadTranscriptRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(transcript_[0]);
    }
    void send_signal(int signal_number) { ::kill(pid_, signal_number); }
    bool wait_until_blocked() const { return wait_until_blocked_writing_to(pid_, transcript_[0]); }
    ExitStatus wait_for_exit() {
        const ExitStatus status = wait_for(pid_);
        pid_ = -1;
        return status;
    }

  private:
    int transcript_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST(RunEnvironment, AFullTranscriptPipeDoesNotKeepATerminatedRunAlive) {
    TempDir dir;
    HeldInput input(dir / "fifo");
    UnreadTranscriptRun run(dir, {"fifo", "out.ans"});
    // Far more transcript lines than a pipe holds.
    std::string codes;
    for (int i = 0; i < 20'000; ++i) codes += "@g";
    input.write(codes);
    ASSERT_TRUE(run.wait_until_blocked());
    run.send_signal(SIGTERM);
    input.close();
    EXPECT_EQ(run.wait_for_exit().signal, SIGTERM);
}

TEST(RunEnvironment, SignalsTheCallerIgnoresStayIgnored) {
    TempDir dir;
    HeldInput input(dir / "fifo");
    TerminalRun t({"fifo", "out.ans"},
                  {.cwd = dir.path(), .wrapper = shell("trap '' INT HUP TERM USR1; exec \"$@\"")});
    input.write("@g");
    ASSERT_TRUE(t.wait_for_text(6, "Converted: 1"));
    for (int signal_number : {SIGINT, SIGHUP, SIGTERM, SIGUSR1}) t.send_signal(signal_number);
    t.type("\x03");
    t.let_terminal_handle_typing();
    input.write("@F");
    input.close();
    const ExitStatus status = t.wait_for_exit();
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.signal, 0);
    EXPECT_EQ(dir.read("out.ans"), "%AB%AD");
}

// How a run under a memory limit ended: "" when it could not begin (the system could not
// load the program: nothing of the program has run), "done", or the address of its "Out of
// memory" report.
std::string outcome_under_limit(const TempDir& dir, int kibibytes, bool on_terminal) {
    const auto wrapper = shell("ulimit -v " + std::to_string(kibibytes) + "; exec \"$@\" 2>&1");
    constexpr std::string_view kReport = "Out of memory in module ZOR2     at address ";
    std::string out;
    ExitStatus status;
    if (on_terminal) {
        TerminalRun t({"in.ans", "out.ans"},
                      {.cwd = dir.path(), .stdin_not_terminal = true, .wrapper = wrapper});
        status = t.wait_for_exit();
        for (int row = 1; row <= 25; ++row) out += t.row_text(row) + "\n";
        // The loader's own message, as sent: on the screen a long program path wraps it.
        out += t.raw_output();
    } else {
        const CapturedRun result =
            run_captured({"in.ans", "out.ans"}, {.cwd = dir.path(), .wrapper = wrapper});
        status = result.status;
        out = result.out;
    }
    if (out.find("error while loading shared libraries") != std::string::npos ||
        out.find("cannot allocate TLS data structures") != std::string::npos) {
        return "";
    }
    if (status.code == 0) return "done";
    const std::size_t report = out.find(kReport);
    if (status.code != 7 || report == std::string::npos) {
        return "status " + std::to_string(status.code) + ", signal " +
               std::to_string(status.signal) + ": " + out.substr(0, 300);
    }
    return out.substr(report + kReport.size(), 9);
}

// From the smallest limit that lets the program run to completion downwards, until it cannot
// begin: every run ends in the report and status 7, never in an abort, and memory runs out
// both while the console is set up (0203:0020) and later on (0203:0010).
TEST(RunEnvironment, TooLittleMemoryEndsInTheOutOfMemoryReport) {
#ifdef MCIDWEX_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve far more address space than any limit here allows";
#endif
    // A text too large for buffers of its own size: the conversion takes its full buffers,
    // after the console has been set up.
    std::string text;
    while (text.size() < 800 * 1024) text += "some @g text\r\n";
    for (const bool on_terminal : {false, true}) {
        TempDir dir;
        dir.write("in.ans", text);
        int limit = 4096;
        while (outcome_under_limit(dir, limit, on_terminal) != "done") limit += 256;
        std::set<std::string> addresses;
        for (limit -= 16;; limit -= 16) {
            const std::string outcome = outcome_under_limit(dir, limit, on_terminal);
            if (outcome.empty()) break;
            if (outcome == "done") continue;
            ASSERT_EQ(outcome.size(), 9u) << limit << " KiB: " << outcome;
            addresses.insert(outcome);
        }
        // Memory may also run out before the arguments are copied (0203:0030), where the
        // limit leaves the loader just enough.
        addresses.erase("0203:0030");
        EXPECT_EQ(addresses, (std::set<std::string>{"0203:0010", "0203:0020"}))
            << (on_terminal ? "terminal" : "redirected");
    }
}

}  // namespace
}  // namespace mcidwex::testing
