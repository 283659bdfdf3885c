#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process_run.h"

struct VTerm;
struct VTermScreen;

namespace mcidwex::testing {

// One cell as a real terminal emulator (libvterm) shows it.
struct ScreenCell {
    char32_t glyph = U' ';
    int foreground = -1;  // the PC colour (0..15) the terminal shows, -1 for its default
    int background = -1;
    bool foreground_rgb = false;
    int red = 0, green = 0, blue = 0;  // when foreground_rgb
    bool blink = false;
};

// Who leads the terminal's session.
enum class Session {
    // The program itself; its process group is orphaned, so the system never stops it.
    Program,
    // A small stand-in for an interactive shell, which runs the program as a job: in a process
    // group of its own, given the foreground, taking the terminal back when the job stops, and
    // moving it with fg(), bg() and kill_job() as a shell does.
    Shell,
};

struct TerminalSetup {
    Session session = Session::Program;
    // The terminal's descriptors non-blocking (O_NONBLOCK), as another program may leave them.
    bool non_blocking = false;
};

// The program run in a pseudo-terminal of a given size, its output fed into libvterm. The
// options' wrapper, when given, runs the program.
class TerminalRun {
  public:
    TerminalRun(const std::vector<std::string>& args, const RunOptions& options = {}, int rows = 25,
                int columns = 80, TerminalSetup setup = {});
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads what the program writes until the condition holds or the time is up.
    bool wait_until(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool wait_for_text(int row, const std::string& utf8_text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads until the program has ended, and returns how it ended.
    ExitStatus wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    void type(const std::string& keys);
    // The terminal handles typed bytes a moment later, on a kernel worker: this makes it handle
    // them now, so a Ctrl-S typed has stopped output and a break key has sent its signal.
    void let_terminal_handle_typing();
    // Types a key that the terminal turns into a signal for the program (Ctrl-C, Ctrl-\) and
    // waits until the program has taken that signal; false when it did not in a generous time.
    bool type_signal_key(const std::string& key, int signal_number);
    // Reads what the program writes until the program waits for a key: blocked reading its
    // standard input (or polling it, on a terminal left non-blocking). Keys typed before then
    // may be thrown away as typed ahead; false when the time is up.
    bool wait_until_reading_keys(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Reads what the program writes until the program waits for the terminal to take its
    // output (blocked writing to it, or polling it for room), as when Ctrl-S has stopped it;
    // false when the time is up.
    bool wait_until_output_held(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // To the program (not to the shell stand-in).
    void send_signal(int signal_number);
    // The direct child: the program, or the shell stand-in, which ends the way the program did.
    pid_t pid() const { return pid_; }
    // After the program has ended: the bytes typed that nobody read, which a shell would get.
    std::string unread_input() const;

    // With Session::Shell. Reads what the program writes until the job has stopped; false when it
    // ended or the time is up.
    bool wait_for_job_stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // As the shell's fg: the job gets the foreground and continues.
    void fg();
    // As bg: the job continues, the foreground stays with the shell.
    void bg();
    // As kill %1 on a stopped job: SIGTERM, then SIGCONT so it can act on it.
    void kill_job();

    // Rows and columns count from 1.
    ScreenCell cell(int row, int column) const;
    std::string row_text(int row) const;  // UTF-8, trailing blanks dropped
    int cursor_row() const;
    int cursor_column() const;
    bool cursor_visible() const { return cursor_visible_; }
    bool echo_enabled() const;
    const std::string& raw_output() const { return raw_; }
    // The last line sent that begins with `start`, up to its line end: what a line says however
    // the terminal wrapped it; empty when none was sent.
    std::string last_line_sent(const std::string& start) const;

  private:
    bool pump(std::chrono::milliseconds wait);
    void tell_shell(char command);

    int master_ = -1;
    pid_t pid_ = -1;
    pid_t program_pid_ = -1;
    int shell_commands_ = -1;  // to the shell stand-in
    int shell_reports_ = -1;   // from it: one byte per change of the job
    bool exited_ = false;
    ExitStatus status_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    bool cursor_visible_ = true;
    std::string raw_;
};

}  // namespace mcidwex::testing
