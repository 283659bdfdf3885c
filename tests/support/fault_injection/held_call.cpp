#include "tests/support/fault_injection/held_call.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/fault_injection/fault_run.h"

namespace mcidwex::testing {

HeldCall::HeldCall(const std::string& call) : call_(call) {
    ::chmod(fifo_directory_.path().c_str(), 01777);
    const std::string paused = fifo_directory_ / "paused";
    const std::string resume = fifo_directory_ / "resume";
    if (::mkfifo(paused.c_str(), 0600) != 0 || ::mkfifo(resume.c_str(), 0600) != 0 ||
        ::chmod(paused.c_str(), 0666) != 0 || ::chmod(resume.c_str(), 0666) != 0) {
        throw std::runtime_error("mkfifo");
    }
    // Open before the run starts, so that the run's report of its pause never waits for us.
    paused_ = ::open(paused.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (paused_ < 0) throw std::runtime_error("open the pause FIFO");
}

HeldCall::~HeldCall() {
    ::close(paused_);
}

RunOptions HeldCall::options(RunOptions options) const {
    options.env["LD_PRELOAD"] = FaultInjector::preloaded_libraries();
    options.env["MCIDWEX_FAULT_PAUSE_ON"] = call_;
    options.env["MCIDWEX_FAULT_PAUSED"] = fifo_directory_ / "paused";
    options.env["MCIDWEX_FAULT_RESUME"] = fifo_directory_ / "resume";
    return options;
}

bool HeldCall::reached() {
    if (pid_ != 0) return true;
    // The run writes its process id at once (fewer bytes than a pipe writes whole), so one
    // read that gets anything gets all of it.
    char digits[24] = {};
    if (::read(paused_, digits, sizeof digits - 1) > 0)
        pid_ = static_cast<pid_t>(std::stol(digits));
    return pid_ != 0;
}

void HeldCall::release() {
    if (pid_ == 0 || released_) throw std::logic_error("released a run not held");
    released_ = true;
    const int to_run = ::open((fifo_directory_ / "resume").c_str(), O_WRONLY | O_CLOEXEC);
    if (to_run < 0 || ::write(to_run, "r", 1) != 1) throw std::runtime_error("resume the run");
    ::close(to_run);
}

}  // namespace mcidwex::testing
