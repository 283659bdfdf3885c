/*
 * Hands out descriptors of a walk's directories while a process-wide list, least recently used
 * last, limits how many unpinned ones stay open. A closed directory is opened again through its
 * parent, so a request may climb until it meets an open ancestor, a pinned one or the start. One
 * mutex guards that list, the descriptors of unpinned directories and each change of a pin count
 * from or to zero. Counts already above zero move by compare-and-swap alone, which is why
 * borrowing a pinned descriptor needs no lock.
 */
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
#include <vector>

#include "base/error_sites.h"
#include "base/explained_failure.h"
#include "base/file_errors.h"
#include "linux_cli/descriptor_budget.h"

namespace mcidwex {

namespace {

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;

[[noreturn]] void fail_opening(int err) {
    fail_explained(error_for_open(err), kSites.walked_directory_reopen, std::strerror(err));
}

// The lowest number asked for is 3, so a copy cannot land on standard input, output or error even
// when one of them is closed. The copy shares its read position with the original.
int duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) fail_opening(errno);
    return copy;
}

struct stat status_of(const FileHandle& opened) {
    struct stat status;
    if (::fstat(opened.fd(), &status) != 0) fail_opening(errno);
    return status;
}

}  // namespace

// The directories below a start that are open now and not pinned, the one used last first.
class OpenDirectories {
  public:
    static OpenDirectories& instance() {
        static OpenDirectories open;
        return open;
    }
    // Held by the caller around used(), forget() and forget_order(), which do not lock it
    // themselves. It is not recursive: code already holding it must not call open(), pin() or
    // let_go().
    std::mutex mutex;

    // Taking the directory out first keeps it from being listed twice. With room for 2 and the
    // order A, B, using C gives C, A, B, and B is closed.
    void used(const WalkedDirectory* directory) {
        forget_order(directory);
        order_.push_front(directory);
        while (order_.size() > kept_open_) {
            close_one(order_.back());
            order_.pop_back();
        }
    }
    // Closes it if it is open and not pinned.
    void forget(const WalkedDirectory* directory) {
        if (forget_order(directory)) close_one(directory);
    }
    // Takes it out of the order: pinned, it is not closed for another.
    bool forget_order(const WalkedDirectory* directory) {
        const auto found = std::find(order_.begin(), order_.end(), directory);
        if (found == order_.end()) return false;
        order_.erase(found);
        return true;
    }

  private:
    // The -1 left behind is what tells descriptor() to open the directory again.
    static void close_one(const WalkedDirectory* directory) {
        ::close(directory->fd_.exchange(-1));
    }
    std::list<const WalkedDirectory*> order_;
    // Worked out once, when the list is first used.
    std::size_t kept_open_ = open_directory_share();
};

void append_shown(std::string& path, const std::string& name) {
    if (!path.ends_with('/')) path += '/';
    path += name;
}

WalkedDirectory::WalkedDirectory(FileHandle start, std::string shown) : name_(std::move(shown)) {
    struct stat status;
    if (::fstat(start.fd(), &status) != 0) fail_opening(errno);
    device_ = status.st_dev;
    inode_ = status.st_ino;
    // Copied last: a constructor that throws runs no destructor, so a failed fstat must leave no
    // copy behind.
    fd_ = duplicate(start.fd());
}

WalkedDirectory::WalkedDirectory(std::shared_ptr<const WalkedDirectory> parent, std::string name,
                                 FileHandle&& opened, const struct stat& status)
    : parent_(std::move(parent)),
      name_(std::move(name)),
      depth_(parent_->depth() + 1),
      device_(status.st_dev),
      inode_(status.st_ino) {
    OpenDirectories& open = OpenDirectories::instance();
    const std::lock_guard lock(open.mutex);
    fd_ = opened.release();
    open.used(this);
}

// std::move(opened) only binds a reference here, so status_of() still sees the open descriptor
// whichever argument is evaluated first.
WalkedDirectory::WalkedDirectory(std::shared_ptr<const WalkedDirectory> parent, std::string name,
                                 FileHandle opened)
    : WalkedDirectory(std::move(parent), std::move(name), std::move(opened), status_of(opened)) {}

WalkedDirectory::~WalkedDirectory() {
    // Neither the start nor a pinned directory is in the list, so each closes its descriptor
    // itself.
    if (parent_ == nullptr || pins_ > 0) {
        if (fd_ >= 0) ::close(fd_);
        return;
    }
    OpenDirectories& open = OpenDirectories::instance();
    // Released before parent_ is destroyed, whose own destructor may need this mutex.
    const std::lock_guard lock(open.mutex);
    open.forget(this);
}

int WalkedDirectory::descriptor() const {
    if (parent_ == nullptr || pins_ > 0) return fd_;
    OpenDirectories& open = OpenDirectories::instance();
    if (fd_ < 0) {
        // The parent's number is good only while the mutex is held and until the next used(), so
        // openat follows at once.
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
        // Stored only after the identity check, so a failure leaves the directory marked closed.
        fd_ = fd;
    }
    open.used(this);
    return fd_;
}

FileHandle WalkedDirectory::open() const {
    const std::shared_ptr<const WalkedDirectory> self = weak_from_this().lock();
    if (parent_ == nullptr) {
        // Open for as long as it lives.
        if (self) return FileHandle(fd_, std::shared_ptr<const DescriptorLender>(self, this));
        return FileHandle(duplicate(fd_));
    }
    // Pinned: held one pin longer meanwhile, its descriptor stays as it is.
    int pins = pins_.load(std::memory_order_acquire);
    // A count is raised only from above zero: at zero another job may be closing the descriptor. A
    // failed exchange reloads pins, so the loop ends once the count is seen at 0.
    while (pins > 0 && !pins_.compare_exchange_weak(pins, pins + 1, std::memory_order_acq_rel)) {
    }
    if (pins > 0) {
        // The pin taken is the handle's, until it lets the descriptor go.
        if (self) return FileHandle(fd_, std::shared_ptr<const DescriptorLender>(self, this));
        int copy = -1;
        try {
            copy = duplicate(fd_);
        } catch (const FatalError&) {
            unpin();
            throw;
        }
        unpin();
        return FileHandle(copy);
    }
    // The copy is made under the lock, or another job's used() could close the number first.
    const std::lock_guard lock(OpenDirectories::instance().mutex);
    return FileHandle(duplicate(descriptor()));
}

void WalkedDirectory::let_go(int) const noexcept {
    try {
        unpin();
    } catch (...) {
        // The last pin gone, but no room to list it among the open ones: closed, and opened
        // again when it is needed.
        OpenDirectories& open = OpenDirectories::instance();
        const std::lock_guard lock(open.mutex);
        // Checked again because another job may have pinned the directory since unpin() gave up
        // the lock.
        if (pins_ == 0) {
            open.forget_order(this);
            if (fd_ >= 0) ::close(fd_.exchange(-1));
        }
    }
}

bool WalkedDirectory::pin() const {
    if (parent_ == nullptr) return true;
    OpenDirectories& open = OpenDirectories::instance();
    const std::lock_guard lock(open.mutex);
    if (pins_ == 0) {
        try {
            descriptor();
        } catch (const FatalError&) {
            return false;
        }
        // descriptor() has just listed it; left there, it could be closed while pinned.
        open.forget_order(this);
    }
    pins_.fetch_add(1, std::memory_order_release);
    return true;
}

void WalkedDirectory::unpin() const {
    if (parent_ == nullptr) return;
    // Another pin stays: no lock needed.
    int pins = pins_.load(std::memory_order_acquire);
    while (pins > 1 && !pins_.compare_exchange_weak(pins, pins - 1, std::memory_order_acq_rel)) {
    }
    if (pins > 1) return;
    OpenDirectories& open = OpenDirectories::instance();
    const std::lock_guard lock(open.mutex);
    // open() may have added a pin while this waited for the lock: the count then goes from 2 to 1
    // and the directory stays pinned.
    if (pins_.fetch_sub(1, std::memory_order_acq_rel) == 1) open.used(this);
}

std::string WalkedDirectory::shown() const {
    std::vector<const WalkedDirectory*> chain;
    std::size_t length = 0;
    for (const WalkedDirectory* d = this; d != nullptr; d = d->parent()) {
        chain.push_back(d);
        // One more per name for the slash: "board", "a" and "bc" reserve 11 for the 10 characters
        // of "board/a/bc".
        length += d->name_.size() + 1;
    }
    std::string path;
    path.reserve(length);
    path = chain.back()->name_;
    for (auto d = chain.rbegin() + 1; d != chain.rend(); ++d) append_shown(path, (*d)->name_);
    return path;
}

}  // namespace mcidwex
