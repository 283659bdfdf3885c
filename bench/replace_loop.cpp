// The floor of converting files in place: for each file, the least any safe replacement does,
// with nothing converted (the bytes are copied as they are) and no metadata kept: read it,
// create a new file beside it with O_EXCL, write it, link the original to NAME.bak, rename
// the new file over the name. JOBS threads take the files in turn.
//   mcidwex_replace_loop [--lookups] JOBS FILE...
// --lookups adds the two by-name lookups of NAME.bak (failing with ENOENT) a careful tool
// might make before the link, to show what they cost.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool replace(const char* name, bool lookups, std::vector<char>& buffer) {
    const int in = ::open(name, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat status {};
    if (::fstat(in, &status) != 0) return false;
    buffer.resize(static_cast<std::size_t>(status.st_size) + 1);
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    ::close(in);
    if (got < 0) return false;
    const std::string backup = std::string(name) + ".bak";
    if (lookups) {
        struct stat none {};
        ::fstatat(AT_FDCWD, backup.c_str(), &none, AT_SYMLINK_NOFOLLOW);
        ::fstatat(AT_FDCWD, backup.c_str(), &none, AT_SYMLINK_NOFOLLOW);
    }
    const std::string fresh = std::string(name) + ".new";
    const int out = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return false;
    const bool written = ::write(out, buffer.data(), static_cast<std::size_t>(got)) == got;
    if (::close(out) != 0 || !written) return false;
    return ::link(name, backup.c_str()) == 0 && ::rename(fresh.c_str(), name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool lookups = argc > 1 && std::strcmp(argv[1], "--lookups") == 0;
    if (lookups) ++first;
    if (argc - first < 1) {
        std::fprintf(stderr, "usage: %s [--lookups] JOBS FILE...\n", argv[0]);
        return 2;
    }
    const int jobs = std::max(1, std::atoi(argv[first++]));
    std::atomic<int> next{first};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        std::vector<char> buffer;
        for (int i; (i = next++) < argc;) {
            if (!replace(argv[i], lookups, buffer)) {
                std::perror(argv[i]);
                failed = true;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int j = 1; j < jobs; ++j) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    return failed ? 1 : 0;
}
