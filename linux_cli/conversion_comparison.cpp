#include "linux_cli/conversion_comparison.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "base/error_sites.h"
#include "base/file_errors.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;
constexpr std::size_t kChunk = 64 * 1024;

// Reads the conversion from the pipe and the file beside it; closes the pipe at the first
// difference, so the conversion's next write fails and it ends there.
struct Comparer {
    FileHandle from_pipe;
    int file_fd;
    off_t file_size;
    bool same = false;
    bool differed = false;  // closed the pipe at a difference
    int read_error = 0;
    bool out_of_memory = false;  // for its buffers: closed the pipe at once

    void run() {
        try {
            compare(std::string(kChunk, '\0'), std::string(kChunk, '\0'));
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
        from_pipe = FileHandle();
    }

    void compare(std::string converted, std::string original) {
        off_t offset = 0;
        for (;;) {
            const ssize_t n = ::read(from_pipe.fd(), converted.data(), kChunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                read_error = errno;
                break;
            }
            if (n == 0) {
                same = offset == file_size;
                break;
            }
            if (n > file_size - offset || !file_holds(converted.data(), original.data(),
                                                      static_cast<std::size_t>(n), offset)) {
                differed = true;
                break;
            }
            offset += n;
        }
    }

    // Whether the file's bytes at `offset` are the n converted ones.
    bool file_holds(const char* expected, char* room, std::size_t n, off_t offset) {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got =
                ::pread(file_fd, room + done, n - done, offset + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) read_error = errno;
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return std::memcmp(expected, room, n) == 0;
    }
};

// The comparing thread takes no signal: they stay with the threads that handle them.
std::thread start_without_signals(Comparer& comparer) {
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        std::thread thread([&comparer] { comparer.run(); });
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return thread;
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
}

}  // namespace

ConversionComparison compare_conversion(FileHandle& backup, off_t backup_size, int file_fd,
                                        off_t file_size, const CodeTable& table,
                                        ConversionOptions options) {
    ConversionComparison result;
    if (file_size < backup_size || file_size - backup_size > backup_size / 2) return result;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail(error_for_open(errno), kSites.comparison_pipe);
    FileHandle to_pipe(ends[1]);
    Comparer comparer{.from_pipe = FileHandle(ends[0]), .file_fd = file_fd, .file_size = file_size};
    std::thread thread;
    try {
        thread = start_without_signals(comparer);
    } catch (const std::system_error&) {
        fail(Error::OutOfMemory, kSites.comparison_pipe);
    }
    ConversionProgress no_progress;
    try {
        result.totals = convert_stream(backup, &to_pipe, table, no_progress, options);
    } catch (const FatalError&) {
        // A write into the pipe the comparer closed: the conversion differs from the file.
        to_pipe = FileHandle();
        thread.join();
        if (comparer.out_of_memory) throw std::bad_alloc();
        if (comparer.read_error != 0) {
            fail(error_for_read(comparer.read_error), kSites.comparison_read);
        }
        if (comparer.differed) return result;
        throw;
    } catch (...) {
        // Asked to end: the comparer ends at the pipe's end, and no thread outlives the call.
        to_pipe = FileHandle();
        thread.join();
        throw;
    }
    to_pipe = FileHandle();
    thread.join();
    if (comparer.out_of_memory) throw std::bad_alloc();
    if (comparer.read_error != 0) fail(error_for_read(comparer.read_error), kSites.comparison_read);
    result.same = comparer.same;
    return result;
}

}  // namespace mcidwex
