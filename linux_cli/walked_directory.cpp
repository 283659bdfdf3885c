#include "linux_cli/walked_directory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>

#include "base/error_sites.h"
#include "base/explained_failure.h"
#include "base/file_errors.h"

namespace mcidwex {

namespace {

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;
// Directories below a start kept open at once: the walk's path and the files in progress,
// leaving most of the descriptor limit to the files.
std::size_t kept_open() {
    rlimit limit{};
    std::size_t most = 64;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        most = std::min<std::size_t>(most, limit.rlim_cur / 4);
    }
    return std::max<std::size_t>(most, 2);
}

[[noreturn]] void fail_opening(int err) {
    fail_explained(error_for_open(err), kSites.walked_directory_reopen, std::strerror(err));
}

}  // namespace

// The directories below a start that are open now, the one used last first.
class OpenDirectories {
  public:
    static OpenDirectories& instance() {
        static OpenDirectories open;
        return open;
    }
    std::mutex mutex;

    void used(const WalkedDirectory* directory) {
        const auto found = std::find(order_.begin(), order_.end(), directory);
        if (found != order_.end()) order_.erase(found);
        order_.push_front(directory);
        while (order_.size() > kept_open_) {
            close_one(order_.back());
            order_.pop_back();
        }
    }
    void forget(const WalkedDirectory* directory) {
        const auto found = std::find(order_.begin(), order_.end(), directory);
        if (found == order_.end()) return;
        close_one(directory);
        order_.erase(found);
    }

  private:
    static void close_one(const WalkedDirectory* directory) {
        ::close(directory->fd_);
        directory->fd_ = -1;
    }
    std::list<const WalkedDirectory*> order_;
    std::size_t kept_open_ = kept_open();
};

WalkedDirectory::WalkedDirectory(FileHandle start) {
    struct stat status;
    if (::fstat(start.fd(), &status) != 0) fail_opening(errno);
    device_ = status.st_dev;
    inode_ = status.st_ino;
    fd_ = ::fcntl(start.fd(), F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) fail_opening(errno);
}

WalkedDirectory::WalkedDirectory(std::shared_ptr<const WalkedDirectory> parent, std::string name,
                                 FileHandle opened)
    : parent_(std::move(parent)), name_(std::move(name)) {
    struct stat status;
    if (::fstat(opened.fd(), &status) != 0) fail_opening(errno);
    device_ = status.st_dev;
    inode_ = status.st_ino;
    OpenDirectories& open = OpenDirectories::instance();
    const std::lock_guard lock(open.mutex);
    fd_ = ::fcntl(opened.fd(), F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) fail_opening(errno);
    open.used(this);
}

WalkedDirectory::~WalkedDirectory() {
    if (parent_ == nullptr) {
        if (fd_ >= 0) ::close(fd_);
        return;
    }
    OpenDirectories& open = OpenDirectories::instance();
    const std::lock_guard lock(open.mutex);
    open.forget(this);
}

int WalkedDirectory::descriptor() const {
    if (parent_ == nullptr) return fd_;
    OpenDirectories& open = OpenDirectories::instance();
    if (fd_ < 0) {
        const int parent = parent_->descriptor();
        const int fd = ::openat(parent, name_.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) fail_opening(errno);
        struct stat status;
        if (::fstat(fd, &status) != 0 || status.st_dev != device_ || status.st_ino != inode_) {
            ::close(fd);
            fail_explained(Error::PathNotFound, kSites.walked_directory_reopen,
                           "its directory was moved or replaced since the walk read it");
        }
        fd_ = fd;
    }
    open.used(this);
    return fd_;
}

FileHandle WalkedDirectory::open() const {
    const std::lock_guard lock(OpenDirectories::instance().mutex);
    const int fd = ::fcntl(descriptor(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) fail_opening(errno);
    return FileHandle(fd);
}

}  // namespace mcidwex
