#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <string>

namespace mcidwex::testing {

// A user as the program's messages name it: the name where the machine has one, else the
// number (the tests' attacker and victim have no name on a fresh machine, but may on another).
inline std::string user_shown(uid_t uid) {
    const passwd* const user = ::getpwuid(uid);
    return user != nullptr ? std::string(user->pw_name) : std::to_string(uid);
}

}  // namespace mcidwex::testing
