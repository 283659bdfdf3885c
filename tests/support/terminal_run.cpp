#include "tests/support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>

namespace mcidwex::testing {
namespace {

// ANSI colour index (0..15) back to the PC colour it stands for.
int pc_colour(int ansi) {
    // ANSI has red in bit 0 and blue in bit 2, the PC the reverse: ANSI 1 (red) becomes 4, and
    // ANSI 12 (bright blue) becomes 1 + 8 = 9.
    static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kAnsiToPc[ansi & 7] + (ansi >= 8 ? 8 : 0);
}

std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // For example, U+2588 gives 0xE0 | 2, 0x80 | 0x16 and 0x80 | 8, that is E2 96 88.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The user pointer is the run's cursor_visible_. Other properties are accepted and ignored.
int on_settermprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) *static_cast<bool*>(user) = value->boolean != 0;
    return 1;
}

// In a child whose standard descriptors are the terminal.
[[noreturn]] void exec_program(char** argv, char** envp, const RunOptions& options,
                               TerminalSetup setup) {
    // Failures leave through _exit, so the exit handlers and buffered output copied from the test
    // process do not run a second time here. 126 and 127 are the codes a shell uses.
    if (::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    // The flag belongs to the open terminal that descriptors 0, 1 and 2 share, so setting it on 0
    // covers them all. After the /dev/null replacement below it would miss the terminal.
    if (setup.non_blocking) ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    if (options.stdin_not_terminal) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
    }
    ::execvpe(argv[0], argv, envp);
    ::_exit(127);
}

// Ends this process the way the job ended.
[[noreturn]] void end_like(int status) {
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    const int signal_number = WTERMSIG(status);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(signal_number, SIG_DFL);
    // If the signal were blocked, raise() would leave it pending and the process would reach the
    // _exit fallback instead.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

void report(int fd, char event) {
    [[maybe_unused]] ssize_t n = ::write(fd, &event, 1);
}

// What an interactive shell does for one foreground job: its own process group, the
// terminal's foreground given to it, and taken back when it stops or ends.
// Closes every descriptor above the standard ones but the two given, so the test's own (a
// FIFO's writing end, another run's terminal) do not live on in the stand-in.
void close_all_but(int a, int b) {
    // Closes three ranges around the kept pair: with 5 and 8 they are 3 to 4, 6 to 7, and 9
    // upwards. When low is 3 the first range is empty and the call closes nothing.
    const auto [low, high] = std::minmax(a, b);
    ::close_range(3, static_cast<unsigned>(low) - 1, 0);
    if (high > low + 1)
        ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
    ::close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
}

// Leads the session and never returns: it starts the job, sends its pid, then alternates between
// changes of the job and commands from the test until the job ends.
[[noreturn]] void shell_stand_in(char** argv, char** envp, const RunOptions& options,
                                 TerminalSetup setup, int commands, int reports) {
    close_all_but(commands, reports);
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGTSTP, SIG_IGN);
    // Parent and child both set the job's group and the foreground, so it does not matter which
    // runs first. The child does it while it still ignores SIGTTOU; with the default action,
    // calling tcsetpgrp from the background would stop it.
    const pid_t job = ::fork();
    if (job == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(0, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
        ::signal(SIGTTIN, SIG_DFL);
        ::signal(SIGTSTP, SIG_DFL);
        // Ignored signals stay ignored across exec, so without the defaults restored above Ctrl-Z
        // could not stop the program.
        exec_program(argv, envp, options, setup);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(0, job);
    // The constructor reads this pid first; after it the pipe carries single event bytes.
    [[maybe_unused]] ssize_t n = ::write(reports, &job, sizeof job);
    for (;;) {
        int status = 0;
        // WNOHANG leaves the loop free to look at the command pipe; the other flags make stops and
        // continues visible besides the end.
        if (::waitpid(job, &status, WUNTRACED | WCONTINUED | WNOHANG) == job) {
            if (WIFSTOPPED(status)) {
                ::tcsetpgrp(0, ::getpgrp());
                // The prompt is written before the stop is reported, so it is already on its way
                // when the test learns of the stop.
                constexpr std::string_view kPrompt = "\r\n[1]+  Stopped\r\n$ ";
                n = ::write(1, kPrompt.data(), kPrompt.size());
                report(reports, 'S');
            } else if (WIFCONTINUED(status)) {
                report(reports, 'C');
            } else {
                ::tcsetpgrp(0, ::getpgrp());
                end_like(status);
            }
        }
        pollfd pfd{commands, POLLIN, 0};
        // The 10 ms limit is also how long a change of the job can go unnoticed while no command
        // comes.
        if (::poll(&pfd, 1, 10) != 1) continue;
        char command = 0;
        if (::read(commands, &command, 1) != 1) {
            ::kill(job, SIGKILL);
            ::_exit(1);
        }
        // The foreground is given before SIGCONT, or the job could stop again at its first read of
        // the terminal.
        if (command == 'f') ::tcsetpgrp(0, job);
        // A stopped job keeps SIGTERM pending until the SIGCONT below, which follows every
        // command; 'b' needs nothing more than that.
        if (command == 'k') ::killpg(job, SIGTERM);
        ::killpg(job, SIGCONT);
    }
}

}  // namespace

TerminalRun::TerminalRun(const std::vector<std::string>& args, const RunOptions& options, int rows,
                         int columns, TerminalSetup setup) {
    // A wrapper's words come first, so the wrapper is what gets executed and the program's path is
    // one of its arguments.
    std::vector<std::string> argv_strings = options.wrapper;
    argv_strings.push_back(program_path());
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    auto extra = options.env;
    if (!extra.count("TERM")) extra["TERM"] = "xterm-256color";
    std::vector<std::string> env_strings = child_environment(extra);
    // These pointers lead into argv_strings and env_strings, which must stay unchanged until the
    // child has called exec.
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    // The close-on-exec flag keeps the pipe ends out of the program, which would otherwise hold
    // them open.
    int commands[2] = {-1, -1};
    int reports[2] = {-1, -1};
    if (setup.session == Session::Shell &&
        (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(reports, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe");
    }
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The size is set before the program starts, so its first query already sees it.
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty");
    if (pid_ == 0) {
        if (setup.session == Session::Program)
            exec_program(argv.data(), envp.data(), options, setup);
        shell_stand_in(argv.data(), envp.data(), options, setup, commands[0], reports[1]);
    }
    program_pid_ = pid_;
    if (setup.session == Session::Shell) {
        ::close(commands[0]);
        ::close(reports[1]);
        shell_commands_ = commands[1];
        shell_reports_ = reports[0];
        if (::read(shell_reports_, &program_pid_, sizeof program_pid_) != sizeof program_pid_) {
            throw std::runtime_error("shell stand-in");
        }
    }
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm keeps a pointer to this table, so it has to outlive the run. Runs share it and
    // differ in the user pointer.
    static VTermScreenCallbacks callbacks = {};
    callbacks.settermprop = on_settermprop;
    vterm_screen_set_callbacks(screen_, &callbacks, &cursor_visible_);
    vterm_screen_reset(screen_, 1);
}

TerminalRun::~TerminalRun() {
    // A reaped pid may already belong to another process, so nothing is signalled after
    // wait_for_exit().
    if (!exited_ && pid_ > 0) {
        ::kill(program_pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (shell_commands_ >= 0) ::close(shell_commands_);
    if (shell_reports_ >= 0) ::close(shell_reports_);
    if (master_ >= 0) ::close(master_);
    if (vt_ != nullptr) vterm_free(vt_);
}

bool TerminalRun::pump(std::chrono::milliseconds wait) {
    pollfd pfd{master_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
    // A timeout or an interrupted poll is not the end of the terminal; only a failed or empty read
    // returns false.
    if (ready <= 0) return true;
    char buffer[65536];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO: every holder of the terminal has gone
    raw_.append(buffer, static_cast<std::size_t>(n));
    // An escape sequence may be split between two reads; libvterm keeps its parsing state from
    // call to call.
    vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
    return true;
}

bool TerminalRun::wait_until(const std::function<bool()>& condition,
                             std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so what has already arrived counts even with a
    // timeout of zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // No more output can come, but a condition that looks elsewhere, such as at the report
        // pipe, may have become true during the pump.
        if (!pump(std::chrono::milliseconds(20)) && !condition()) return false;
    }
    return true;
}

bool TerminalRun::wait_for_text(int row, const std::string& utf8_text,
                                std::chrono::milliseconds timeout) {
    // row_text() drops trailing blanks, so a text ending in a blank is found only when something
    // follows it in the row.
    return wait_until([&] { return row_text(row).find(utf8_text) != std::string::npos; }, timeout);
}

ExitStatus TerminalRun::wait_for_exit(std::chrono::milliseconds timeout) {
    if (exited_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The terminal reads EIO once the program, its last holder, has gone.
    while (pump(std::chrono::milliseconds(20))) {
        // Killing the direct child lets the waitpid below return; the status then shows SIGKILL
        // unless the child had just ended by itself.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            break;
        }
    }
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    exited_ = true;
    // An exit with 3 gives code 3 and signal 0; an end by SIGTERM gives code -1 and signal 15.
    status_.code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    status_.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return status_;
}

void TerminalRun::type(const std::string& keys) {
    [[maybe_unused]] ssize_t n = ::write(master_, keys.data(), keys.size());
}

void TerminalRun::let_terminal_handle_typing() {
    // A poll of the terminal that finds nothing to read waits for the worker to finish.
    const int fd = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open the terminal");
    pollfd pfd{fd, POLLIN, 0};
    ::poll(&pfd, 1, 0);
    ::close(fd);
}

bool TerminalRun::type_signal_key(const std::string& key, int signal_number) {
    type(key);
    // Once the key has been handled its signal has been sent, so the wait below does not start too
    // early.
    let_terminal_handle_typing();
    return wait_until_signal_taken(program_pid_, signal_number);
}

bool TerminalRun::wait_until_reading_keys(std::chrono::milliseconds timeout) {
    const std::string path = "/proc/" + std::to_string(program_pid_) + "/syscall";
    return wait_until(
        [&] {
            // While blocked: the call's number, then its arguments (the descriptor first).
            std::ifstream in(path);
            long number = -1;
            std::string first_argument;
            // A process that is not blocked shows the word "running" here, which does not parse as
            // a number.
            if (!(in >> number >> first_argument)) return false;
            if (number == SYS_read) return first_argument == "0x0";
#ifdef SYS_poll
            // The first argument of a poll is the address of its array, so the descriptor cannot
            // be checked as it is for read.
            if (number == SYS_poll) return true;
#endif
            return number == SYS_ppoll;
        },
        timeout);
}

bool TerminalRun::wait_until_output_held(std::chrono::milliseconds timeout) {
    const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal < 0) throw std::runtime_error("open the terminal");
    // The condition uses the descriptor on each round, so it is closed only after the wait.
    const bool held =
        wait_until([&] { return blocked_writing_to(program_pid_, terminal); }, timeout);
    ::close(terminal);
    return held;
}

void TerminalRun::send_signal(int signal_number) {
    ::kill(program_pid_, signal_number);
}

std::string TerminalRun::last_line_sent(const std::string& start) const {
    const std::size_t at = raw_.rfind(start);
    if (at == std::string::npos) return "";
    // Without a line end yet, find_first_of gives npos; the length is then past the end and substr
    // stops at the last byte.
    return raw_.substr(at, raw_.find_first_of("\r\n", at) - at);
}

// Reading takes the bytes away and the changed modes are not put back, so a second call returns
// only what was typed since.
std::string TerminalRun::unread_input() const {
    const int fd = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open the terminal");
    // Typed bytes without a line end are readable only outside canonical mode.
    termios modes{};
    ::tcgetattr(fd, &modes);
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    // With both at zero a read returns at once with what is there. TCSANOW matters too: TCSAFLUSH
    // would discard the very input wanted.
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &modes);
    std::string unread;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        unread.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return unread;
}

bool TerminalRun::wait_for_job_stop(std::chrono::milliseconds timeout) {
    bool stopped = false;
    const bool in_time = wait_until(
        [&] {
            pollfd pfd{shell_reports_, POLLIN, 0};
            char event = 0;
            // A 'C' left by an earlier fg() or bg() is skipped, and reading ends at the first 'S',
            // so later events stay for the next call. A closed pipe ends the loop with a read of
            // 0.
            while (!stopped && ::poll(&pfd, 1, 0) == 1 && ::read(shell_reports_, &event, 1) == 1) {
                stopped = event == 'S';
            }
            return stopped;
        },
        timeout);
    return in_time && stopped;
}

// Without Session::Shell the descriptor is -1 and the write does nothing.
void TerminalRun::tell_shell(char command) {
    [[maybe_unused]] ssize_t n = ::write(shell_commands_, &command, 1);
}

void TerminalRun::fg() {
    tell_shell('f');
}

void TerminalRun::bg() {
    tell_shell('b');
}

void TerminalRun::kill_job() {
    tell_shell('k');
}

ScreenCell TerminalRun::cell(int row, int column) const {
    VTermScreenCell raw{};
    // libvterm counts from 0.
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &raw);
    ScreenCell cell;
    // An empty cell has no character and counts as a blank; combining characters after the first
    // are left out.
    cell.glyph = raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]);
    cell.blink = raw.attrs.blink != 0;
    // The default is tested first because libvterm marks it with a flag beside the colour's type,
    // so a default colour also passes as indexed or RGB.
    if (VTERM_COLOR_IS_DEFAULT_FG(&raw.fg)) {
        cell.foreground = -1;
    } else if (VTERM_COLOR_IS_INDEXED(&raw.fg)) {
        cell.foreground = pc_colour(raw.fg.indexed.idx);
    } else {
        cell.foreground_rgb = true;
        cell.red = raw.fg.rgb.red;
        cell.green = raw.fg.rgb.green;
        cell.blue = raw.fg.rgb.blue;
    }
    if (VTERM_COLOR_IS_DEFAULT_BG(&raw.bg)) {
        cell.background = -1;
    } else if (VTERM_COLOR_IS_INDEXED(&raw.bg)) {
        cell.background = pc_colour(raw.bg.indexed.idx);
    }
    return cell;
}

std::string TerminalRun::row_text(int row) const {
    int rows = 0;
    int columns = 0;
    vterm_get_size(vt_, &rows, &columns);
    std::string text;
    // Glyphs outside ASCII take several bytes, so an offset in this text is not a column.
    for (int c = 1; c <= columns; ++c) text += utf8(cell(row, c).glyph);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int TerminalRun::cursor_row() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

int TerminalRun::cursor_column() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

bool TerminalRun::echo_enabled() const {
    // On Linux the master side reports the terminal's own modes, so a program that turned echo off
    // shows here.
    termios t{};
    ::tcgetattr(master_, &t);
    return (t.c_lflag & ECHO) != 0;
}

}  // namespace mcidwex::testing
