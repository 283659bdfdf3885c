#include "tests/support/tmpfs_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mcidwex::testing {

TmpfsMount::TmpfsMount(std::string path, std::size_t size_bytes) : path_(std::move(path)) {
    ::mkdir(path_.c_str(), 0777);
    const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0777";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno) +
                   (::geteuid() == 0 ? "" : " (mounting needs root)");
    }
}

TmpfsMount::~TmpfsMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool can_drop_privileges() {
    return ::geteuid() == 0;
}

}  // namespace mcidwex::testing
