/*
 * Runs a program with a library preloaded and collects its result and the file-system calls it
 * made. Every plan travels to the program in environment variables, and every kind of run ends in
 * run(), which adds the common variables, starts the program and reads the trace back. Paused and
 * killed runs pass 0 as the failing call, so no error is injected. A paused run also needs a
 * thread that trades a process id for one byte over two FIFOs. The trace and the FIFOs have fixed
 * names in one directory, so runs of one injector must follow one another.
 */
#include "tests/support/fault_injection/fault_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mcidwex::testing {

std::string FaultInjector::library() {
#ifdef MCIDWEX_FAULT_LIBRARY
    // Made on the first call and kept for the whole process. An empty path means the copy failed,
    // which why_not() reports.
    static const std::string copy = preloadable(MCIDWEX_FAULT_LIBRARY);
    return copy;
#else
    return "";
#endif
}

std::string FaultInjector::why_not() {
    if (!library().empty()) return "";
#ifdef MCIDWEX_FAULT_LIBRARY
    return "the fault-injection library could not be copied to a path the loader can preload";
#else
    return "the fault-injection library is not built with the sanitizers: their runtime must be "
           "the first library a program loads, and preloading ours in front of it makes the run "
           "abort; the normal build runs these tests";
#endif
}

// The thread sanitizer's shared runtime goes first, or our wrappers are called before it is
// set up and the run crashes before main.
std::string FaultInjector::preloaded_libraries() {
#ifdef MCIDWEX_SANITIZER_RUNTIME
    return std::string(MCIDWEX_SANITIZER_RUNTIME) + ":" + library();
#else
    return library();
#endif
}

FaultRun FaultInjector::run(const std::vector<std::string>& args, RunOptions options, long n,
                            InjectedError error) {
    // The library appends to the trace, so lines of an earlier run would otherwise come first in
    // this one's calls.
    const std::string trace = trace_directory_ / "calls";
    ::unlink(trace.c_str());
    options.env["LD_PRELOAD"] = preloaded_libraries();
    options.env["MCIDWEX_FAULT_AT"] = std::to_string(n);
    options.env["MCIDWEX_FAULT_ERROR"] = error == InjectedError::NoSpace  ? "ENOSPC"
                                         : error == InjectedError::Exists ? "EEXIST"
                                                                          : "EIO";
    options.env["MCIDWEX_FAULT_TRACE"] = trace;
    FaultRun run;
    run.result = run_captured(args, options);
    if (::access(trace.c_str(), F_OK) == 0) {
        std::istringstream lines(read_file(trace));
        for (std::string line; std::getline(lines, line);) run.calls.push_back(line);
    }
    return run;
}

FaultInjector::FaultInjector() {
    ::chmod(trace_directory_.path().c_str(), 01777);
}

FaultRun FaultInjector::run_pausing(const std::vector<std::string>& args, RunOptions options,
                                    long n, const std::function<void(pid_t)>& meanwhile) {
    options.env["MCIDWEX_FAULT_PAUSE_AT"] = std::to_string(n);
    return pause(args, std::move(options), meanwhile);
}

FaultRun FaultInjector::run_pausing_on(const std::vector<std::string>& args, RunOptions options,
                                       const std::string& call,
                                       const std::function<void(pid_t)>& meanwhile) {
    options.env["MCIDWEX_FAULT_PAUSE_ON"] = call;
    return pause(args, std::move(options), meanwhile);
}

FaultRun FaultInjector::run_killed_at(const std::vector<std::string>& args, RunOptions options,
                                      const std::string& call, long when) {
    options.env["MCIDWEX_FAULT_KILL_ON"] = call;
    options.env["MCIDWEX_FAULT_KILL_WHEN"] = std::to_string(when);
    return run(args, std::move(options), 0, InjectedError::Io);
}

FaultRun FaultInjector::pause(const std::vector<std::string>& args, RunOptions options,
                              const std::function<void(pid_t)>& meanwhile) {
    const std::string paused = trace_directory_ / "paused";
    const std::string resume = trace_directory_ / "resume";
    ::unlink(paused.c_str());
    ::unlink(resume.c_str());
    if (::mkfifo(paused.c_str(), 0600) != 0 || ::mkfifo(resume.c_str(), 0600) != 0 ||
        ::chmod(paused.c_str(), 0666) != 0 || ::chmod(resume.c_str(), 0666) != 0) {
        throw std::runtime_error("mkfifo");
    }
    options.env["MCIDWEX_FAULT_PAUSED"] = paused;
    options.env["MCIDWEX_FAULT_RESUME"] = resume;
    // The test's side of the handshake; an end of file instead of a process id: no pause came.
    std::atomic<bool> done = false;
    // Started before the program, because run() returns only when the program has ended, and a
    // paused program ends only after this thread answers it.
    std::thread test_side([&] {
        const int from_run = ::open(paused.c_str(), O_RDONLY | O_CLOEXEC);
        std::string pid;
        char digits[24];
        // The id may come in pieces ("12", then "34" gives 1234), so it is read until the writing
        // end is closed.
        for (ssize_t got; from_run >= 0 && (got = ::read(from_run, digits, sizeof digits)) > 0;) {
            pid.append(digits, static_cast<std::size_t>(got));
        }
        if (from_run >= 0) ::close(from_run);
        // Set before `meanwhile` is called: the id or the end of file has arrived, so the loop
        // below need not open the FIFO any more.
        done = true;
        if (pid.empty()) return;
        meanwhile(static_cast<pid_t>(std::stol(pid)));
        const int to_run = ::open(resume.c_str(), O_WRONLY | O_CLOEXEC);
        if (to_run >= 0) {
            (void)!::write(to_run, "r", 1);
            ::close(to_run);
        }
    });
    FaultRun run = this->run(args, std::move(options), 0, InjectedError::Io);
    // Unblocks the test's side when the run never paused.
    while (!done) {
        // Without a reader a non-blocking open for writing fails at once. It is repeated because
        // the thread may not have reached its own open yet; once it has, opening and closing gives
        // it an end of file.
        const int release = ::open(paused.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (release >= 0) ::close(release);
        std::this_thread::yield();
    }
    test_side.join();
    return run;
}

}  // namespace mcidwex::testing
