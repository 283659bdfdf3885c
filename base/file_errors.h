#pragma once

#include "base/fatal_error.h"

namespace mcidwex {

// What the system's reason (errno) for a failed file operation means to the user.
Error error_for_open(int err);
Error error_for_read(int err);
Error error_for_write(int err);

}  // namespace mcidwex
