/*
 * Chooses the console by what standard output is, and offers one in static storage for when memory
 * has run out.
 */
#include "screen/console.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <span>

#include "core/glyphs.h"
#include "screen/redirected_console.h"
#include "screen/terminal_console.h"

namespace mcidwex {
namespace {

// An unset TERM counts as able; only the exact value "dumb" does not.
bool terminal_can_take_screen() {
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

}  // namespace

std::unique_ptr<Console> Console::open() {
    if (::isatty(STDOUT_FILENO) != 1) return std::make_unique<RedirectedConsole>(STDOUT_FILENO);
    if (!terminal_can_take_screen()) {
        return std::make_unique<RedirectedConsole>(STDOUT_FILENO, GlyphTable::for_locale());
    }
    return std::make_unique<TerminalConsole>();
}

// Every call returns the same static object, so the caller must not delete it.
Console& Console::without_memory() {
    static char storage[256];
    static RedirectedConsole console{STDOUT_FILENO, std::span<char>(storage)};
    return console;
}

}  // namespace mcidwex
