#pragma once

#include <sys/types.h>

#include <string>

namespace mcidwex {

// A user's name for messages ("alice"), or the number when the user has no name here.
std::string user_name(uid_t uid);

}  // namespace mcidwex
