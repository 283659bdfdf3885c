// A reader that stops reading (a full pipe, a FIFO nobody empties) holds up a run that is asked
// to end only briefly: the run then ends by the signal, on either command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/linux_cli_checks.h"
#include "tests/support/process_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

using namespace std::chrono_literals;

// Where the run writes to a reader that never reads.
enum class Stalled { StandardOutput, StandardError, FifoOutput };

struct StallCase {
    std::string what;
    std::vector<std::string> args;
    Stalled stalled;
    std::vector<int> signals;  // sent in turn, each once the one before is taken
};

// How the process ended, or nothing when it was still running after `limit`.
std::optional<ExitStatus> wait_at_most(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) == pid) {
            ExitStatus status;
            if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
            if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
            return status;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

TEST(StalledReader, HoldsUpARunThatIsAskedToEndOnlyBriefly) {
    std::vector<std::string> many = {"-i", "-v"};
    for (int i = 0; i < 3000; ++i) many.push_back("screen_with_a_long_name_" + std::to_string(i));
    std::vector<std::string> check = many;
    check[0] = "--check";
    // One signal must do (timeout(1) and service managers send one); more coming during the
    // grace period must not make it longer.
    const std::vector<StallCase> cases = {
        {"-i -v, standard error", many, Stalled::StandardError, {SIGTERM}},
        {"--check -v, standard output", check, Stalled::StandardOutput, {SIGTERM}},
        {"--check -v, standard output, three signals",
         check,
         Stalled::StandardOutput,
         {SIGTERM, SIGTERM, SIGTERM}},
        {"-c, standard output", {"-c", "large.ans"}, Stalled::StandardOutput, {SIGTERM}},
        {"two-file mode, a FIFO output", {"large.ans", "out.fifo"}, Stalled::FifoOutput, {SIGTERM}},
        {"two-file mode, the transcript, two signals",
         {"large.ans", "out.ans"},
         Stalled::StandardOutput,
         {SIGTERM, SIGTERM}},
    };
    const std::string small = screen_with_codes(1, 2);
    const std::string large = screen_with_codes(1, 100'000);
    for (const StallCase& c : cases) {
        TempDir dir;
        for (std::size_t i = 2; i < many.size(); ++i) dir.write(many[i], small);
        dir.write("large.ans", large);
        ASSERT_EQ(::mkfifo((dir / "out.fifo").c_str(), 0600), 0);
        // Holds the FIFO open for reading without ever reading it.
        const int fifo_reader = ::open((dir / "out.fifo").c_str(), O_RDWR | O_CLOEXEC);
        int stalled_pipe[2];
        ASSERT_EQ(::pipe2(stalled_pipe, O_CLOEXEC), 0);

        const pid_t pid =
            start_program(c.args, {.cwd = dir.path()},
                          {.out = c.stalled == Stalled::StandardOutput ? stalled_pipe[1] : -1,
                           .err = c.stalled == Stalled::StandardError ? stalled_pipe[1] : -1});
        ::close(stalled_pipe[1]);
        // Once the pipe or the FIFO is full and the run blocked on it.
        const int stalled = c.stalled == Stalled::FifoOutput ? fifo_reader : stalled_pipe[0];
        EXPECT_TRUE(wait_until_blocked_writing_to(pid, stalled)) << c.what;
        for (const int signal_number : c.signals) {
            ::kill(pid, signal_number);
            // Each taken before the next, so that they are not one.
            EXPECT_TRUE(wait_until_signal_taken(pid, signal_number)) << c.what;
        }
        const auto status = wait_at_most(pid, 30s);
        ::close(stalled_pipe[0]);
        ::close(fifo_reader);
        ASSERT_TRUE(status.has_value()) << c.what << ": still running 30 s after the signals";
        EXPECT_EQ(status->signal, SIGTERM) << c.what << ", exit code " << status->code;
        for (std::size_t i = 2; i < many.size(); ++i) {
            const std::string now = dir.read(many[i]);
            ASSERT_TRUE(now == small || now == converted(small)) << c.what << ": " << many[i];
        }
    }
}

}  // namespace
}  // namespace mcidwex::testing
