/*
 * Mounts a tmpfs for the life of an object, keeping a failure as text instead of throwing, and
 * finds out once per process whether tests can run the program as kNobody. That answer is kept as
 * a reason: an empty one means yes.
 */
#include "tests/support/tmpfs_mount.h"

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/process_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {
namespace {

// Asks the kernel, as kNobody in a child process, whether it may execute the program.
bool nobody_may_execute(const std::string& program) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // access() checks the real user id, which setuid changes too when root calls it.
        const bool dropped =
            ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        ::_exit(dropped && ::access(program.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int raw = 0;
    return pid > 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

std::string find_why_privileges_cannot_be_dropped() {
    if (::geteuid() != 0) return "only root can start a run as another user";
    const std::string& root = test_directory_root();
    const std::string& program = program_path_for_other_users();
    if (program.empty()) return "the program cannot be copied into " + root;
    // Searching the directory is not enough: on a file system mounted noexec the program still
    // cannot be executed.
    if (!nobody_may_search(root) || !nobody_may_execute(program)) {
        return "user " + std::to_string(kNobody) + " cannot search " + root +
               " or execute programs there, nor in /tmp; set TMPDIR to a directory every user "
               "can reach";
    }
    return "";
}

}  // namespace

TmpfsMount::TmpfsMount(std::string path, std::size_t size_bytes) : path_(std::move(path)) {
    ::mkdir(path_.c_str(), 0777);
    // The mounted root hides the directory made above, whose mode the umask may have cut, so the
    // mode is given again.
    const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0777";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno) +
                   (::geteuid() == 0 ? "" : " (mounting needs root)");
    }
}

TmpfsMount::~TmpfsMount() {
    // MNT_DETACH works even while a file there is open, where a plain unmount would fail as busy.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool can_drop_privileges() {
    return why_privileges_cannot_be_dropped().empty();
}

const std::string& why_privileges_cannot_be_dropped() {
    // Later calls reuse the first answer and fork no more children.
    static const std::string why = find_why_privileges_cannot_be_dropped();
    return why;
}

}  // namespace mcidwex::testing
