/*
 * Predicts from metadata and the process's credentials what a replacement would meet, without
 * trying it. The look at a directory builds up in two steps, status first and then access, and
 * stops at the first failure, whose errno stays in the result. The ownership forecast works on a
 * directory status already obtained and only compares ids, with the process's groups cached in
 * function-local statics.
 */
#include "base/replacement_foresight.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/directory_flags.h"
#include "base/user_name.h"

namespace mcidwex {
namespace {

// The running user's effective group and supplementary groups, looked at once a run.
gid_t running_group() {
    static const gid_t group = ::getegid();
    return group;
}

std::vector<gid_t> supplementary_groups() {
    // A size of 0 only asks for the count. If the second call fails, the list ends up empty and
    // only the effective group counts.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return {};
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return groups;
}

// A group the running user may give a file: the effective one or a supplementary one.
bool among_own_groups(gid_t group) {
    static const std::vector<gid_t> groups = supplementary_groups();
    return group == running_group() ||
           std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

DirectoryLook look_at_directory_status(int directory) {
    DirectoryLook look;
    if (::statx(directory, "", AT_EMPTY_PATH, STATX_MODE | STATX_UID | STATX_GID, &look.status) !=
        0) {
        look.status_error = errno;
        return look;
    }
    look.append_only_or_immutable = append_only_or_immutable(directory, look.status);
    return look;
}

DirectoryLook look_at_directory(int directory) {
    DirectoryLook look = look_at_directory_status(directory);
    if (look.status_error != 0) return look;
    // AT_EACCESS tests the effective ids, which file creation uses, rather than the real ones.
    if (::faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) != 0) look.entry_error = errno;
    return look;
}

OwnershipForeseen foresee_ownership(const struct stat& original, const struct statx& directory) {
    const uid_t user = running_user();
    const gid_t group = original.st_gid;
    // In a set-group-ID directory of group 50, a file of group 50 keeps its group even when the
    // user is not in group 50.
    const gid_t new_files_group = (directory.stx_mode & S_ISGID) != 0
                                      ? static_cast<gid_t>(directory.stx_gid)
                                      : running_group();
    return {user == 0 || original.st_uid == user,
            user == 0 || group == new_files_group || among_own_groups(group)};
}

}  // namespace mcidwex
