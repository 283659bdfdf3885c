// The floor of any run that writes a file: SIZE bytes written to OUT_FILE from one aligned
// 1 MiB buffer, in whole 1 MiB writes, with nothing computed in between.
//   mcidwex_page_cache_write SIZE_BYTES OUT_FILE
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SIZE_BYTES OUT_FILE\n", argv[0]);
        return 2;
    }
    constexpr std::size_t kBlock = 1 << 20;
    const auto size = std::strtoull(argv[1], nullptr, 10);
    void* buffer = std::aligned_alloc(4096, kBlock);
    if (buffer == nullptr) return 1;
    std::memset(buffer, 'x', kBlock);
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    for (unsigned long long written = 0; written < size;) {
        const auto piece =
            static_cast<std::size_t>(std::min<unsigned long long>(kBlock, size - written));
        const ssize_t n = ::write(fd, buffer, piece);
        if (n <= 0) {
            std::perror(argv[2]);
            return 1;
        }
        written += static_cast<unsigned long long>(n);
    }
    return ::close(fd) == 0 ? 0 : 1;
}
