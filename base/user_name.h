#pragma once

#include <sys/types.h>

#include <string>

namespace mcidwex {

// Users as a run sees them. The user the run acts as (its effective user id, which a run never
// changes), looked up once.
uid_t running_user();
// A user's name for messages ("alice"), or the number when the user has no name here.
std::string user_name(uid_t uid);

}  // namespace mcidwex
