// Preloaded in front of the C++ runtime, so that memory runs out where a test chooses:
// - MCIDWEX_FAIL_NEW_AT=N: the N-th allocation of any kind (counting from 1; scalar, array,
//   aligned and nothrow forms counted alike) fails: std::bad_alloc, or a null pointer from a
//   nothrow form;
// - MCIDWEX_FAIL_NEW_ARRAY_AT=N: the N-th array allocation throws std::bad_alloc;
// - MCIDWEX_FAIL_NEW_ABOVE=N: every allocation of more than N bytes throws, as when the memory
//   left is less;
// - MCIDWEX_COUNT_NEW=PATH: the number of allocations the run made is written to PATH when it
//   exits, so that a test can fail each one of them in turn.
// Every other allocation is served by malloc as the runtime's own would be. Under
// MCIDWEX_FAIL_NEW_AT a thread-local object with a destructor, when first used, fails as the C
// library fails when it finds no memory to note it: the process ends by a signal (the library
// cannot report it as std::bad_alloc), so a sweep meets every such object wherever it is.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

unsigned long number_from(const char* name) {
    const char* text = std::getenv(name);
    return text == nullptr ? 0ul : std::strtoul(text, nullptr, 10);
}

unsigned long failing_allocation() {
    static const unsigned long at = number_from("MCIDWEX_FAIL_NEW_AT");
    return at;
}

unsigned long failing_array_allocation() {
    static const unsigned long at = number_from("MCIDWEX_FAIL_NEW_ARRAY_AT");
    return at;
}

std::size_t largest_served() {
    static const std::size_t most = number_from("MCIDWEX_FAIL_NEW_ABOVE");
    return most;
}

std::atomic<unsigned long> allocations = 0;
std::atomic<unsigned long> array_allocations = 0;

// Whether this allocation is the one to fail; every allocation is counted.
bool fails(std::size_t size, bool array) {
    const bool nth = ++allocations == failing_allocation();
    const bool nth_array = array && ++array_allocations == failing_array_allocation();
    return nth || nth_array || (largest_served() != 0 && size > largest_served());
}

void* served(std::size_t size, std::size_t alignment) {
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* memory = nullptr;
    return ::posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

// As the runtime's own: where the program set a new handler, it is called when memory runs
// out (and may end the run); memory it has made room for is then served.
void* throwing(std::size_t size, std::size_t alignment, bool array) {
    if (fails(size, array)) {
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
    if (void* memory = served(size, alignment)) return memory;
    throw std::bad_alloc();
}

void* nothrow(std::size_t size, std::size_t alignment, bool array) noexcept {
    try {
        return throwing(size, alignment, array);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Written when the run exits; a run that ends by a signal writes nothing.
__attribute__((destructor)) void write_count() {
    const char* path = std::getenv("MCIDWEX_COUNT_NEW");
    if (path == nullptr) return;
    const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return;
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%lu\n", allocations.load());
    (void)!::write(file, digits, static_cast<std::size_t>(length));
    ::close(file);
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) {
    return throwing(size, kPlain, false);
}

void* operator new[](std::size_t size) {
    return throwing(size, kPlain, true);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
    return throwing(size, static_cast<std::size_t>(alignment), false);
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
    return throwing(size, static_cast<std::size_t>(alignment), true);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return nothrow(size, kPlain, false);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return nothrow(size, kPlain, true);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return nothrow(size, static_cast<std::size_t>(alignment), false);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return nothrow(size, static_cast<std::size_t>(alignment), true);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}

// The C library's hook behind every thread-local object with a destructor.
extern "C" int __cxa_thread_atexit_impl(void (*destroy)(void*), void* object, void* library) {
    static const char message[] = "failing_new: a thread-local destructor would be registered\n";
    if (failing_allocation() != 0) {
        [[maybe_unused]] const ssize_t told = ::write(STDERR_FILENO, message, sizeof message - 1);
        std::abort();
    }
    using Hook = int (*)(void (*)(void*), void*, void*);
    static const auto next = reinterpret_cast<Hook>(::dlsym(RTLD_NEXT, "__cxa_thread_atexit_impl"));
    return next(destroy, object, library);
}
