#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/terminal_run.h"

namespace mcidwex::testing {

// The terminal as the shell needs it back: cursor shown after the colours were reset, echo on.
inline void expect_restored(const TerminalRun& t) {
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_TRUE(t.echo_enabled());
    const std::string& raw = t.raw_output();
    EXPECT_NE(raw.rfind("\x1b[0m"), std::string::npos);
    EXPECT_GT(raw.rfind("\x1b[?25h"), raw.rfind("\x1b[0m"));
}

// Keys typed during the short pause before the key wait are discarded, like any typed ahead:
// the key goes once the program reads the terminal.
inline void answer_prompt(TerminalRun& t, const std::string& key = "k") {
    ASSERT_TRUE(t.wait_until_reading_keys());
    t.type(key);
}

// A FIFO as input, held open by the test, so the run waits for more input as long as it likes.
class HeldInput {
  public:
    explicit HeldInput(const std::string& path) {
        ::mkfifo(path.c_str(), 0644);
        fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~HeldInput() { close(); }
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;
    void write(const std::string& bytes) {
        [[maybe_unused]] ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

}  // namespace mcidwex::testing
