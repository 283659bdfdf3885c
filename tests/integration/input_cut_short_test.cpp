// Another program cuts the input short while the run reads it: the run is not killed (a file
// read in place would otherwise end it with SIGBUS), reports the failed read, and what it
// wrote is converted text of the input as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/integration/refusal_checks.h"
#include "tests/support/captured_run.h"
#include "tests/support/process_run.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

using namespace std::chrono_literals;

struct CutCase {
    std::string what;
    std::vector<std::string> args;  // "out" is the FIFO the run writes to
    bool fifo_is_standard_output;
};

// What each run writes into the FIFO: the converted text, or --check's listing of it.
TEST(InputCutShort, TheRunReportsAReadErrorAndIsNotKilled) {
    std::string in;
    while (in.size() < 16 * 1024 * 1024) in += "@g text ";
    const std::vector<CutCase> cases = {
        {"two-file mode", {"in.ans", "out"}, false},
        {"--check -v", {"--check", "-v", "in.ans"}, true},
    };
    for (const CutCase& c : cases) {
        TempDir dir;
        dir.write("in.ans", in);
        ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0644), 0);
        const int reader = ::open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);

        CapturedRun run;
        std::thread program([&] {
            Streams streams;
            if (c.fifo_is_standard_output) streams.out_append_to = dir / "out";
            run = run_captured(c.args, {.cwd = dir.path()}, streams);
        });
        // Once the FIFO is full, the run is blocked writing, with the input half read.
        int queued = 0;
        for (int i = 0; i < 6000 && queued < 65536; ++i) {
            std::this_thread::sleep_for(10ms);
            ::ioctl(reader, FIONREAD, &queued);
        }
        ASSERT_GE(queued, 65536) << c.what;
        ASSERT_EQ(::truncate((dir / "in.ans").c_str(), 0), 0);

        std::string out;
        ::fcntl(reader, F_SETFL, 0);
        char buffer[65536];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
        ::close(reader);
        program.join();

        EXPECT_EQ(run.status.signal, 0) << c.what;
        EXPECT_EQ(run.status.code, 57) << c.what;
        EXPECT_GT(out.size(), 0u) << c.what;
        if (c.fifo_is_standard_output) {
            EXPECT_TRUE(run.err.starts_with("mcidwex: in.ans: Device I/O error\n")) << run.err;
            const std::string last_line = out.substr(out.rfind('\n', out.size() - 2) + 1);
            EXPECT_NE(last_line.find(": @g -> %AB: \""), std::string::npos) << last_line;
            EXPECT_TRUE(last_line.ends_with("\"\n")) << last_line;
        } else {
            EXPECT_TRUE(ends_with_report(run.out, "Device I/O error"));
            const std::string converted = reference_convert(in).out;
            EXPECT_TRUE(converted.compare(0, out.size(), out) == 0);
        }
    }
}

}  // namespace
}  // namespace mcidwex::testing
