#include "core/mapped_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

namespace mcidwex {
namespace {

constexpr std::size_t kWindowSize = 1 << 20;

// The window in use, for the handler; lock-free, so a signal handler may read them.
std::atomic<std::uintptr_t> g_window_begin{0};
std::atomic<std::uintptr_t> g_window_end{0};
std::atomic<bool> g_window_lost{false};
std::uintptr_t g_page_size = 4096;
struct sigaction g_previous_bus_handling;

// A fault in a page of the window means the file no longer holds it: a page of zeros takes its
// place and the read that faulted goes on. Any other fault is handled as before this object:
// once that handling is back, the fault happens again when the handler returns.
void on_bus_error(int, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (address >= g_window_begin.load() && address < g_window_end.load()) {
        void* const page = reinterpret_cast<void*>(address & ~(g_page_size - 1));
        if (::mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            g_window_lost.store(true);
            return;
        }
    }
    ::sigaction(SIGBUS, &g_previous_bus_handling, nullptr);
}

}  // namespace

MappedInput::MappedInput(int fd, std::size_t regular_size, std::size_t left_for_reading) : fd_(fd) {
    if (regular_size <= left_for_reading || ::lseek(fd, 0, SEEK_CUR) != 0) return;
    end_ = regular_size - left_for_reading;
    g_page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction handling = {};
    handling.sa_sigaction = on_bus_error;
    handling.sa_flags = SA_SIGINFO;
    sigemptyset(&handling.sa_mask);
    ::sigaction(SIGBUS, &handling, &g_previous_bus_handling);
    handling_bus_errors_ = true;
}

MappedInput::~MappedInput() {
    unmap_window();
    if (handling_bus_errors_) ::sigaction(SIGBUS, &g_previous_bus_handling, nullptr);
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
        g_window_lost.store(false);
        g_window_begin.store(reinterpret_cast<std::uintptr_t>(window_));
        g_window_end.store(reinterpret_cast<std::uintptr_t>(window_) + size);
        at_ += size;
    }
    return {window_, window_size_};
}

int MappedInput::resume_reading() {
    if (end_ == 0 || ::lseek(fd_, static_cast<off_t>(at_), SEEK_SET) >= 0) return 0;
    return errno;
}

bool MappedInput::window_whole() const {
    return window_ == nullptr || !g_window_lost.load();
}

void MappedInput::unmap_window() {
    if (window_ == nullptr) return;
    g_window_begin.store(0);
    g_window_end.store(0);
    ::munmap(window_, window_size_);
    window_ = nullptr;
    window_size_ = 0;
}

}  // namespace mcidwex
