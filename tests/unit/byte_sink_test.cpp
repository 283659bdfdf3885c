// The one sink of every buffered writer: whole blocks of a regular file from wherever the file
// stood, the bytes in order, and a failed write dropped or thrown as its user chose.
#include "base/byte_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/file_errors.h"
#include "base/file_handle.h"
#include "tests/support/process_run.h"

namespace mcidwex {
namespace {

std::uint64_t file_size(int fd) {
    struct stat st;
    EXPECT_EQ(::fstat(fd, &st), 0);
    return static_cast<std::uint64_t>(st.st_size);
}

// Pieces up to twice the capacity appended, up to three quarters of it built in place, the same on
// every run; until the last flush, every write ends on a boundary of the file's blocks.
TEST(ByteSink, AFileFromAnyPositionGetsWholeBlocksUntilTheFlushAndEveryByte) {
    for (const std::size_t capacity : {std::size_t{16 * 1024}, std::size_t{1} << 20}) {
        for (const std::size_t start : {0, 1, 511, 4095, 4096, 4097, (1 << 20) + 3}) {
            SCOPED_TRACE("a sink of " + std::to_string(capacity) + " from " +
                         std::to_string(start));
            const FileHandle file(::memfd_create("out", MFD_CLOEXEC));
            const std::string before(start, 'p');
            ASSERT_EQ(::write(file.fd(), before.data(), start), static_cast<ssize_t>(start));
            struct stat st;
            ASSERT_EQ(::fstat(file.fd(), &st), 0);
            const auto block = static_cast<std::uint64_t>(st.st_blksize);
            std::string expected = before;
            std::vector<std::string> off_boundary;
            {
                ByteSink sink(file.fd(), capacity);
                for (std::size_t k = 0; expected.size() < start + 5 * capacity; ++k) {
                    const std::size_t size =
                        (k * 7919) % (k % 2 == 0 ? 2 * capacity : capacity * 3 / 4);
                    const std::string piece(size, static_cast<char>('a' + k % 26));
                    if (k % 2 == 0) {
                        sink.append(piece);
                    } else {
                        piece.copy(sink.room_for(size), size);
                        sink.added(size);
                    }
                    expected += piece;
                    const std::uint64_t now = file_size(file.fd());
                    if (now != start && now % block != 0)
                        off_boundary.push_back(std::to_string(now));
                }
                sink.flush();
            }
            EXPECT_EQ(off_boundary, std::vector<std::string>{}) << "writes ending off the blocks";
            std::string got(file_size(file.fd()), '\0');
            ASSERT_EQ(::pread(file.fd(), got.data(), got.size(), 0),
                      static_cast<ssize_t>(got.size()));
            EXPECT_TRUE(got == expected) << "the bytes out differ";
        }
    }
}

// A full device: dropped, the run goes on; thrown, the user hears the error.
TEST(ByteSink, AFailedWriteIsDroppedOrThrownAsItsUserChose) {
    const FileHandle full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(full.fd(), 0);
    {
        ByteSink dropping(full.fd(), 4096, ByteSink::OnFailure::Drop);
        dropping.append(std::string(10'000, 'x'));
        EXPECT_NO_THROW(dropping.flush());
        dropping.append("after the failure");
    }
    ByteSink throwing(full.fd(), 4096, ByteSink::OnFailure::Throw);
    throwing.append("held");
    try {
        throwing.flush();
        ADD_FAILURE() << "nothing thrown";
    } catch (const OutputFailure& failure) {
        EXPECT_EQ(failure.error, error_for_write(ENOSPC));
    }
    // Nothing held is written again, however the sink ends.
    EXPECT_EQ(throwing.size(), 0u);
}

// A pipe whose reader has gone: the dropping sink goes on (SIGPIPE ignored, as a run ignores
// it), the throwing one ends the process by SIGPIPE, as a pipe tool ends.
TEST(ByteSink, AReaderThatLeftEndsTheProcessBySigpipeOnlyWhenTheSinkThrows) {
    for (const auto policy : {ByteSink::OnFailure::Drop, ByteSink::OnFailure::Throw}) {
        const bool throws = policy == ByteSink::OnFailure::Throw;
        SCOPED_TRACE(throws ? "throwing" : "dropping");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGPIPE, SIG_IGN);
            try {
                ByteSink sink(ends[1], 4096, policy);
                sink.append("to nobody");
                sink.flush();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        ::close(ends[1]);
        const testing::ExitStatus status = testing::wait_for(child);
        EXPECT_EQ(status.signal, throws ? SIGPIPE : 0);
        EXPECT_EQ(status.code, throws ? -1 : 0);
    }
}

}  // namespace
}  // namespace mcidwex
