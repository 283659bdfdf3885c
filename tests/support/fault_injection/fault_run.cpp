#include "tests/support/fault_injection/fault_run.h"

#include <unistd.h>

#include <sstream>

namespace mcidwex::testing {

std::string FaultInjector::library() {
#ifdef MCIDWEX_FAULT_LIBRARY
    return MCIDWEX_FAULT_LIBRARY;
#else
    return "";
#endif
}

std::string FaultInjector::why_not() {
    if (!library().empty()) return "";
    return "the fault-injection library is not built with the sanitizers: their runtime must be "
           "the first library a program loads, and preloading ours in front of it makes the run "
           "abort; the normal build runs these tests";
}

FaultRun FaultInjector::run(const std::vector<std::string>& args, RunOptions options, long n,
                            InjectedError error) {
    const std::string trace = trace_directory_ / "calls";
    ::unlink(trace.c_str());
    options.env["LD_PRELOAD"] = library();
    options.env["MCIDWEX_FAULT_AT"] = std::to_string(n);
    options.env["MCIDWEX_FAULT_ERROR"] = error == InjectedError::NoSpace ? "ENOSPC" : "EIO";
    options.env["MCIDWEX_FAULT_TRACE"] = trace;
    FaultRun run;
    run.result = run_captured(args, options);
    if (::access(trace.c_str(), F_OK) == 0) {
        std::istringstream lines(read_file(trace));
        for (std::string line; std::getline(lines, line);) run.calls.push_back(line);
    }
    return run;
}

}  // namespace mcidwex::testing
