// Preloaded in front of the C++ runtime: the N-th array allocation of the program
// (MCIDWEX_FAIL_NEW_ARRAY_AT=N, counting from 1) throws std::bad_alloc, as when memory runs
// out, and so does every allocation of more than N bytes (MCIDWEX_FAIL_NEW_ABOVE=N), as when
// the memory left is less; every other one is served by malloc as the runtime's own would be.
#include <cstdlib>
#include <new>

namespace {

unsigned long failing_allocation() {
    static const unsigned long at = [] {
        const char* text = std::getenv("MCIDWEX_FAIL_NEW_ARRAY_AT");
        return text == nullptr ? 0ul : std::strtoul(text, nullptr, 10);
    }();
    return at;
}

std::size_t largest_served() {
    static const std::size_t most = [] {
        const char* text = std::getenv("MCIDWEX_FAIL_NEW_ABOVE");
        return text == nullptr ? std::size_t{0} : std::size_t{std::strtoul(text, nullptr, 10)};
    }();
    return most;
}

unsigned long allocations = 0;

void* served(std::size_t size) {
    if (largest_served() != 0 && size > largest_served()) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new[](std::size_t size) {
    if (++allocations == failing_allocation()) throw std::bad_alloc();
    return served(size);
}

void* operator new(std::size_t size) {
    return served(size);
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
