#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mcidwex::testing {

// How a child process ended.
struct ExitStatus {
    int code = -1;   // exit code, when it exited
    int signal = 0;  // the signal that ended it, else 0
};

// How the program is run (run_captured, start_program, the terminal harness).
struct RunOptions {
    std::string cwd = ".";
    // Added to (or, with an empty value, removed from) a minimal environment.
    std::map<std::string, std::string> env;
    // In a terminal run: standard input from /dev/null instead of the terminal.
    bool stdin_not_terminal = false;
    // Run as this user id and group id (dropping root's rights), when set.
    std::optional<int> uid;
    // A command the program runs under, such as valgrind and its options.
    std::vector<std::string> wrapper;
};

// The program under test, built beside the tests.
const std::string& program_path();

// A copy of the program that every user may execute, for runs as another user: the build tree
// may be under a private directory (root's home). Made on first use in a fresh directory of the
// temporary directory, removed when the test process ends; empty when it cannot be made.
const std::string& program_path_for_other_users();
// A copy of another program of the tests (a helper) that every user may run, made and removed
// as the program's copy is; empty when it cannot be made.
std::string copy_for_other_users(const std::string& program);
// A copy of a library to name in LD_PRELOAD: in a directory any user can search, on a path
// with no blank or colon (the loader splits the list there); empty when it cannot be made.
std::string preloadable(const std::string& library);

// In a child process: becomes the program with these arguments, as the options say (working
// directory, user, wrapper, environment); the standard streams are the caller's to set.
[[noreturn]] void exec_program(const std::vector<std::string>& args, const RunOptions& options);

// The descriptors a started program gets as standard input, output and error; -1 is /dev/null.
struct StandardStreams {
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts the program, for a test that ends it from outside or feeds it meanwhile; wait_for()
// then tells how it ended.
pid_t start_program(const std::vector<std::string>& args, const RunOptions& options = {},
                    StandardStreams streams = {});
ExitStatus wait_for(pid_t pid);

// Waits until the signal, sent to the process or to its group, no longer waits in its pending
// signals: its handler has run, or the process has ended by it. Polled, as the kernel tells no
// one of a delivery; false when it is still pending after the (generous) time.
bool wait_until_signal_taken(pid_t pid, int signal_number,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Whether some thread of the process is blocked waiting for the file open as `fd_target` (in
// the caller) to take output: in write(2) to it, or polling it for room to write.
bool blocked_writing_to(pid_t pid, int fd_target);
// Waits until blocked_writing_to() holds; false when the process ended or the (generous) time
// ran out first.
bool wait_until_blocked_writing_to(pid_t pid, int fd_target,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The environment a child gets: PATH and LANG, then the options' additions.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra);

}  // namespace mcidwex::testing
