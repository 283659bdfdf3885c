#include "screen/key_wait.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

#include "base/run_signals.h"
#include "screen/key_press.h"
#include "screen/quiet_terminal.h"

namespace mcidwex {
namespace {

constexpr int kIn = STDIN_FILENO;
constexpr auto kPauseBeforeKey = std::chrono::milliseconds(250);
// How long the rest of a key's bytes (an escape sequence, a UTF-8 character) may take to come
// after its first byte.
constexpr int kRestOfKeyMs = 100;

enum class KeyRead { Key, Interrupted, Nothing };

// Waits for a first byte; EINTR is Interrupted, end of input or an error Nothing.
KeyRead read_first_byte(char& byte) {
    for (;;) {
        const ssize_t n = ::read(kIn, &byte, 1);
        if (n == 1) return KeyRead::Key;
        if (n < 0 && errno == EINTR) return KeyRead::Interrupted;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return KeyRead::Nothing;
        // A terminal left non-blocking by another program is waited for.
        pollfd pfd{kIn, POLLIN, 0};
        if (::poll(&pfd, 1, -1) < 0 && errno == EINTR) return KeyRead::Interrupted;
    }
}

// One key press without echo: its first byte, then whatever else the terminal sends for that
// key, so none of it lands in the shell afterwards.
KeyRead read_key_press() {
    termios modes{};
    const bool have_terminal = ::tcgetattr(kIn, &modes) == 0;
    if (have_terminal) {
        termios raw = modes;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        set_terminal_modes(kIn, raw);
    }
    char key[32];
    std::size_t length = 0;
    const KeyRead result = read_first_byte(key[0]);
    if (result == KeyRead::Key) {
        length = 1;
        while (!is_whole_key(std::string_view(key, length))) {
            pollfd pfd{kIn, POLLIN, 0};
            if (::poll(&pfd, 1, kRestOfKeyMs) <= 0) break;
            if (::read(kIn, &key[length], 1) != 1) break;
            ++length;
        }
    }
    if (have_terminal) set_terminal_modes(kIn, modes);
    return result;
}

}  // namespace

void wait_for_key_on_stdin() {
    const bool break_key_before = deferred_signal() != 0;
    std::this_thread::sleep_for(kPauseBeforeKey);
    ::tcflush(kIn, TCIFLUSH);
    for (;;) {
        // Ctrl-C or Ctrl-\ answers the prompt too; a second press ends the run here.
        if (!break_key_before && deferred_signal() != 0) return;
        checkpoint();
        // Continued in the background after Ctrl-Z: a run there waits for no key.
        if (!in_foreground(kIn)) return;
        if (read_key_press() != KeyRead::Interrupted) return;
    }
}

}  // namespace mcidwex
