#pragma once

#include "base/fatal_error.h"
#include "screen/console.h"

namespace mcidwex {

// Writes "TEXT in module ZOR2     at address SSSS:OOOO" on a line of its own at the console's
// cursor and, when both ends are terminals, waits for a key. Allocates no memory, so it can
// report that memory ran out.
void report_fatal_error(Console& console, Error error, Site site);

}  // namespace mcidwex
