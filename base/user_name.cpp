/*
 * Caches the effective user id in a function-local static and resolves names through the reentrant
 * passwd lookup, falling back to the decimal id.
 */
#include "base/user_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace mcidwex {

uid_t running_user() {
    static const uid_t user = ::geteuid();
    return user;
}

std::string user_name(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with found still null means there is no such user.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

}  // namespace mcidwex
