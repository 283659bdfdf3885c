#pragma once

namespace mcidwex {

// Pauses briefly, drops typed-ahead keys and waits for one key press on standard input without
// echo: all the bytes of one key (is_whole_key), or the break key. Returns at once in the
// background. A checkpoint: it may throw Terminated.
void wait_for_key_on_stdin();

}  // namespace mcidwex
