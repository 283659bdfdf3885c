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
#include "tests/support/process_run.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

using namespace std::chrono_literals;

TEST(InputCutShort, TheRunReportsAReadErrorAndIsNotKilled) {
    TempDir dir;
    std::string in;
    while (in.size() < 16 * 1024 * 1024) in += "@g text ";
    dir.write("in.ans", in);
    ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0644), 0);
    const int reader = ::open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    PipeResult run;
    std::thread program([&] { run = run_piped({"in.ans", "out"}, {.cwd = dir.path()}); });
    // Once the FIFO is full, the run is blocked writing, with the input half read.
    int queued = 0;
    for (int i = 0; i < 1000 && queued < 65536; ++i) {
        std::this_thread::sleep_for(10ms);
        ::ioctl(reader, FIONREAD, &queued);
    }
    ASSERT_GE(queued, 65536);
    ASSERT_EQ(::truncate((dir / "in.ans").c_str(), 0), 0);

    std::string out;
    ::fcntl(reader, F_SETFL, 0);
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(reader);
    program.join();

    EXPECT_EQ(run.status.signal, 0);
    EXPECT_EQ(run.status.code, 57);
    EXPECT_TRUE(ends_with_report(run.out, "Device I/O error"));
    const std::string converted = reference_convert(in).out;
    EXPECT_GT(out.size(), 0u);
    EXPECT_TRUE(converted.compare(0, out.size(), out) == 0);
}

}  // namespace
}  // namespace mcidwex::testing
