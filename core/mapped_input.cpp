#include "core/mapped_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>

namespace mcidwex {
namespace {

constexpr std::size_t kWindowSize = 1 << 20;

// The window in use by this thread, for the handler: a bus error is raised on the thread
// whose read faulted, so several threads may each read a mapped file.
thread_local volatile std::uintptr_t t_window_begin = 0;
thread_local volatile std::uintptr_t t_window_end = 0;
thread_local volatile std::sig_atomic_t t_window_lost = 0;
std::atomic<std::uintptr_t> g_page_size{4096};
// The handler is taken over while any MappedInput of the process maps, and given back after
// the last one.
std::mutex g_handling_lock;
int g_handling_users = 0;
struct sigaction g_previous_bus_handling;

// A fault in a page of the window means the file no longer holds it: a page of zeros takes its
// place and the read that faulted goes on. Any other fault is handled as before this object:
// once that handling is back, the fault happens again when the handler returns.
void on_bus_error(int, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t page_size = g_page_size.load();
    if (address >= t_window_begin && address < t_window_end) {
        void* const page = reinterpret_cast<void*>(address & ~(page_size - 1));
        if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            t_window_lost = 1;
            return;
        }
    }
    ::sigaction(SIGBUS, &g_previous_bus_handling, nullptr);
}

}  // namespace

MappedInput::MappedInput(int fd, std::size_t regular_size, std::size_t left_for_reading) : fd_(fd) {
    if (regular_size <= left_for_reading || ::lseek(fd, 0, SEEK_CUR) != 0) return;
    end_ = regular_size - left_for_reading;
    g_page_size.store(static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)));
    const std::lock_guard lock(g_handling_lock);
    if (g_handling_users++ == 0) {
        struct sigaction handling = {};
        handling.sa_sigaction = on_bus_error;
        handling.sa_flags = SA_SIGINFO;
        sigemptyset(&handling.sa_mask);
        ::sigaction(SIGBUS, &handling, &g_previous_bus_handling);
    }
    handling_bus_errors_ = true;
}

MappedInput::~MappedInput() {
    unmap_window();
    if (!handling_bus_errors_) return;
    const std::lock_guard lock(g_handling_lock);
    if (--g_handling_users == 0) ::sigaction(SIGBUS, &g_previous_bus_handling, nullptr);
}

std::string_view MappedInput::next_window() {
    unmap_window();
    if (at_ >= end_) return {};
    const std::size_t size = std::min(kWindowSize, end_ - at_);
    void* const window =
        ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd_, static_cast<off_t>(at_));
    if (window == MAP_FAILED) {
        // Not mappable after all: reading goes on from here.
        end_ = at_;
    } else {
        window_ = static_cast<char*>(window);
        window_size_ = size;
        t_window_lost = 0;
        t_window_begin = reinterpret_cast<std::uintptr_t>(window_);
        t_window_end = reinterpret_cast<std::uintptr_t>(window_) + size;
        at_ += size;
    }
    return {window_, window_size_};
}

int MappedInput::resume_reading() {
    if (end_ == 0 || ::lseek(fd_, static_cast<off_t>(at_), SEEK_SET) >= 0) return 0;
    return errno;
}

bool MappedInput::window_whole() const {
    return window_ == nullptr || t_window_lost == 0;
}

void MappedInput::unmap_window() {
    if (window_ == nullptr) return;
    t_window_begin = 0;
    t_window_end = 0;
    ::munmap(window_, window_size_);
    window_ = nullptr;
    window_size_ = 0;
}

}  // namespace mcidwex
