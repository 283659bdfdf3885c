// A tree DEPTH levels deep under DIR (made new), as any user can make one in an upload
// directory: at each level a directory of a 255-byte name and a small screen with codes. Each
// level is made relative to the one above, as no path that long can be named (a shell's cd
// would carry the whole path in its environment).
//   mcidwex_deep_tree DIR DEPTH
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR DEPTH\n", argv[0]);
        return 2;
    }
    const std::string name(255, 'd');
    const long depth = std::atol(argv[2]);
    if (::mkdir(argv[1], 0755) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    int level = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (long i = 0; i < depth && level >= 0; ++i) {
        const std::string screen = "level " + std::to_string(i) + " @g@h\r\n";
        const int file =
            ::openat(level, "screen.ans", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file < 0 || ::write(file, screen.data(), screen.size()) < 0 || ::close(file) != 0 ||
            ::mkdirat(level, name.c_str(), 0755) != 0) {
            std::perror("level");
            return 1;
        }
        const int below = ::openat(level, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(level);
        level = below;
    }
    if (level < 0) {
        std::perror("level");
        return 1;
    }
    ::close(level);
    return 0;
}
