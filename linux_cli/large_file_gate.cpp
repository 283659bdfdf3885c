#include "linux_cli/large_file_gate.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

namespace mcidwex {
namespace {

// Larger than a conversion's first output block: its buffers fill.
constexpr off_t kLarge = 1 << 20;
// Each such file holds about 13 MiB while it is looked at and converted.
constexpr int kLargeAtOnce = 3;

// The size the item has now, looked at without following a link: only a guess for the gate.
off_t size_of(const BatchItem& item) {
    struct stat st;
    bool found = false;
    if (item.kind != BatchItem::Kind::Found) {
        found = ::lstat(item.name.c_str(), &st) == 0;
    } else {
        try {
            found = ::fstatat(item.directory->open().fd(), item.name.c_str(), &st,
                              AT_SYMLINK_NOFOLLOW) == 0;
        } catch (const FatalError&) {
            // The work on the file meets the failure again and reports it.
        }
    }
    return found && S_ISREG(st.st_mode) ? st.st_size : 0;
}

}  // namespace

LargeFileGate::Pass::~Pass() {
    release();
}

LargeFileGate::Pass& LargeFileGate::Pass::operator=(Pass&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = other.gate_;
        other.gate_ = nullptr;
    }
    return *this;
}

void LargeFileGate::Pass::release() noexcept {
    if (gate_ == nullptr) return;
    // The allocator keeps what a large file's buffers freed, in each job's own arena: given
    // back now, the run holds only what its files in progress use.
    ::malloc_trim(0);
    const std::lock_guard lock(gate_->mutex_);
    --gate_->in_progress_;
    gate_->freed_.notify_one();
    gate_ = nullptr;
}

LargeFileGate::Pass LargeFileGate::admit(const BatchItem& item) {
    return admit(size_of(item));
}

LargeFileGate::Pass LargeFileGate::admit(off_t size) {
    if (size <= kLarge) return Pass(nullptr);
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return in_progress_ < kLargeAtOnce; });
    ++in_progress_;
    return Pass(this);
}

LargeFileGate& large_file_gate() {
    static LargeFileGate gate;
    return gate;
}

}  // namespace mcidwex
