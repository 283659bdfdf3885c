// The output ring against its contract: the output gets exactly the converted bytes, in
// order, and a count told never runs ahead of what the output holds; a regular file is written
// in whole blocks until the last. A pipe is read in pieces each case chooses, so that the
// writer meets a full pipe at the places the case puts it; whatever the interleaving, every
// word the ring says to its progress is checked against the bytes the pipe has taken then.
#include "core/output_ring.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/file_errors.h"
#include "core/chunk_converters.h"
#include "core/code_table.h"
#include "core/stream_converter.h"
#include "core/thread_spares.h"
#include "tests/support/piecewise_pipe.h"
#include "tests/support/process_run.h"
#include "tests/support/reference_conversion.h"
#include "tests/support/ring_feed.h"

namespace mcidwex {
namespace {

using testing::convert_through;
using testing::Feed;
using testing::PiecewisePipe;
using testing::ReferenceResult;

constexpr Site kSite{0x0103, 0x0020};

const CodeTable& table() {
    static const CodeTable loaded = [] {
        CodeTable t;
        t.load();
        return t;
    }();
    return loaded;
}

// Text with at signs all through it (codes of the table, pairs outside it, doubled at signs),
// the same on every run.
std::string sample_text(std::size_t size) {
    static constexpr std::string_view kBytes = "@@@gF!xZ~ \r\n\x1b[1;33m\xb3\xc4";
    std::mt19937 random(static_cast<std::mt19937::result_type>(size));
    std::string text(size, '\0');
    for (char& c : text) c = kBytes[random() % kBytes.size()];
    return text;
}

// The pairs whose bytes all lie within the first `bytes` bytes of the output.
std::uint64_t pairs_within(const ReferenceResult& expected, std::uint64_t bytes) {
    return static_cast<std::uint64_t>(
        std::upper_bound(expected.pair_ends.begin(), expected.pair_ends.end(), bytes) -
        expected.pair_ends.begin());
}

// Hears the ring as the run's display does, and checks at every word that the pairs told so far,
// and the bytes the ring says it wrote, are in the output already (`in_output` says how many of
// the ring's bytes the output holds at that moment); `also` adds a check of the case's own.
// The first fault is kept, with when it was seen.
class CheckedProgress : public ConversionProgress {
  public:
    CheckedProgress(const ReferenceResult& expected, std::function<std::uint64_t()> in_output)
        : expected_(expected), in_output_(std::move(in_output)) {}

    void watch(const OutputRing& ring) { ring_ = &ring; }
    std::function<std::string(std::uint64_t in_output)> also;

    void pairs_written(std::uint64_t pairs) override {
        told_ += pairs;
        check("told of pairs");
    }
    void before_wait() override { check("before a wait"); }
    void between_blocks() override { check("between blocks"); }

    std::uint64_t told() const { return told_; }
    std::size_t checks() const { return checks_; }
    const std::string& fault() const { return fault_; }

  private:
    void check(const char* when) {
        ++checks_;
        if (!fault_.empty()) return;
        const std::uint64_t in_output = in_output_();
        const std::string at = std::string(", seen ") + when + ", the output holding " +
                               std::to_string(in_output) + " bytes";
        if (told_ > pairs_within(expected_, in_output)) {
            fault_ = std::to_string(told_) + " pairs told, " +
                     std::to_string(pairs_within(expected_, in_output)) + " written" + at;
        } else if (ring_ != nullptr && ring_->bytes_written() > in_output) {
            fault_ = std::to_string(ring_->bytes_written()) + " bytes told" + at;
        } else if (also) {
            const std::string own = also(in_output);
            if (!own.empty()) fault_ = own + at;
        }
    }

    const ReferenceResult& expected_;
    std::function<std::uint64_t()> in_output_;
    const OutputRing* ring_ = nullptr;
    std::uint64_t told_ = 0;
    std::size_t checks_ = 0;
    std::string fault_;
};

std::set<std::string> threads_of_this_process() {
    std::set<std::string> threads;
    DIR* const tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return threads;
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] != '.') threads.insert(e->d_name);
    }
    ::closedir(tasks);
    return threads;
}

// The threads of this process not among `before`, once those joined have left /proc too: a
// joined thread is gone for the program as soon as it has ended, but the kernel may list it a
// little longer. Compared by thread id, so that one of an earlier case still listed when
// `before` was taken counts for nothing.
std::size_t new_threads_once_settled(const std::set<std::string>& before) {
    const auto count_new = [&before] {
        std::size_t fresh = 0;
        for (const std::string& id : threads_of_this_process()) fresh += before.count(id) == 0;
        return fresh;
    };
    std::size_t fresh = count_new();
    for (int i = 0; i < 10'000 && fresh > 0; ++i) {
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
        fresh = count_new();
    }
    return fresh;
}

// A file that holds `start` bytes before the ring writes to it, and a check for a progress
// that every write but the last (once `last` is set) ends on a boundary of the file's blocks.
struct FileFrom {
    explicit FileFrom(std::size_t start) : before(start, 'p') {
        EXPECT_EQ(::write(output.fd(), before.data(), start), static_cast<ssize_t>(start));
        struct stat st;
        EXPECT_EQ(::fstat(output.fd(), &st), 0);
        block = static_cast<std::uint64_t>(st.st_blksize);
    }
    std::uint64_t size() const {
        struct stat now;
        EXPECT_EQ(::fstat(output.fd(), &now), 0);
        return static_cast<std::uint64_t>(now.st_size);
    }
    std::string bytes() const {
        std::string got(size(), '\0');
        EXPECT_EQ(::pread(output.fd(), got.data(), got.size(), 0),
                  static_cast<ssize_t>(got.size()));
        return got;
    }
    void check_blocks(CheckedProgress& progress, const bool& last) const {
        progress.also = [this, &last](std::uint64_t in_output) -> std::string {
            const std::uint64_t end = before.size() + in_output;
            if (last || in_output == 0 || end % block == 0) return "";
            return "a write ends off the file's " + std::to_string(block) + "-byte blocks";
        };
    }

    FileHandle output{::memfd_create("out", MFD_CLOEXEC)};
    std::string before;
    std::uint64_t block = 0;
};

// A short output, one that needs the writer thread, and one that goes through every block of
// the ring more than once.
constexpr std::size_t kTextSizes[] = {300, 50'000, 4'500'000};

struct PipeCase {
    std::size_t text_size;
    Feed feed;
    PiecewisePipe::Reader reader;
    bool non_blocking = false;
};

std::string describe(const PipeCase& c) {
    std::string pieces;
    for (const std::size_t p : c.reader.pieces) pieces += " " + std::to_string(p);
    return "text " + std::to_string(c.text_size) + ", slices of " + std::to_string(c.feed.slice) +
           ", waits every " + std::to_string(c.feed.wait_every) + ", " +
           std::to_string(c.reader.ahead.size()) + " bytes ahead, pieces" + pieces +
           (c.non_blocking ? ", non-blocking" : "");
}

void expect_pipe_gets_converted_bytes(const PipeCase& c) {
    SCOPED_TRACE(describe(c));
    const std::string text = sample_text(c.text_size);
    const ReferenceResult expected = testing::reference_convert(text);
    PiecewisePipe pipe(c.reader, c.non_blocking);
    const std::set<std::string> threads_before = threads_of_this_process();
    const std::uint64_t ahead = c.reader.ahead.size();
    CheckedProgress progress(expected, [&] { return pipe.taken() - ahead; });
    {
        FileHandle output(pipe.take_write_end());
        OutputRing ring(&output, progress, kSite);
        progress.watch(ring);
        convert_through(ring, table(), text, c.feed);
        EXPECT_EQ(new_threads_once_settled(threads_before), 0u) << "a thread outlives finish()";
        EXPECT_EQ(ring.pairs_written(), static_cast<std::uint64_t>(expected.pairs));
        EXPECT_EQ(ring.bytes_written(), expected.out.size());
    }
    EXPECT_EQ(progress.fault(), "");
    EXPECT_EQ(progress.told(), static_cast<std::uint64_t>(expected.pairs));
    const std::string got = pipe.read_all();
    EXPECT_EQ(got.size(), ahead + expected.out.size());
    EXPECT_TRUE(got == c.reader.ahead + expected.out) << "the bytes out differ";
}

// The pieces of a slow reader (a byte or two at a time, then almost a pipe's worth), of one
// that leaves a byte in the pipe, and of one that takes more than the pipe holds.
std::vector<PiecewisePipe::Reader> readers(std::size_t capacity, std::string ahead) {
    return {{{1, 2, capacity - 3}, ahead}, {{capacity - 1}, ahead}, {{65536}, ahead}};
}

std::size_t pipe_capacity() {
    PiecewisePipe pipe({}, false);
    return pipe.capacity();
}

TEST(OutputRing, APipeReadInChosenPiecesGetsTheConvertedBytesAndNoCountAhead) {
    const std::size_t capacity = pipe_capacity();
    for (const std::size_t text_size : kTextSizes) {
        for (const std::size_t slice : {std::size_t{1}, std::size_t{4093}, std::size_t{65536}}) {
            for (const std::size_t ahead : {std::size_t{0}, std::size_t{1}, capacity - 1}) {
                // A byte at a time through the whole ring once: it takes a minute under the
                // sanitizers.
                if (slice == 1 && text_size > 100'000 && ahead != 0) continue;
                for (const PiecewisePipe::Reader& reader :
                     readers(capacity, std::string(ahead, 'h'))) {
                    expect_pipe_gets_converted_bytes({text_size, {slice}, reader});
                    if (slice == 1 && text_size > 100'000) break;
                }
            }
        }
    }
}

// A slow input hands the writer parts of blocks; a descriptor that is non-blocking already is
// written as it is.
TEST(OutputRing, APipeGetsTheConvertedBytesWhileTheInputKeepsItWaiting) {
    const std::size_t capacity = pipe_capacity();
    for (const std::size_t text_size : kTextSizes) {
        for (const std::size_t wait_every :
             {std::size_t{1}, std::size_t{5000}, std::size_t{1 << 20}}) {
            if (text_size / wait_every > 100'000) continue;  // a wait costs a few calls
            for (const bool non_blocking : {false, true}) {
                for (const PiecewisePipe::Reader& reader : readers(capacity, "")) {
                    expect_pipe_gets_converted_bytes(
                        {text_size, {4093, wait_every}, reader, non_blocking});
                }
            }
        }
    }
}

// SIGPIPE ignored, as a run has it, while a reader goes away.
class IgnoredBrokenPipe {
  public:
    IgnoredBrokenPipe() { ::sigaction(SIGPIPE, &ignore_, &before_); }
    ~IgnoredBrokenPipe() { ::sigaction(SIGPIPE, &before_, nullptr); }

  private:
    struct sigaction ignore_ {};
    struct sigaction before_ {};
};

// The reader leaves while the writer waits for room, so that what the pipe took is known.
TEST(OutputRing, AReaderThatLeavesFailsTheWriteAndNoCountRunsAhead) {
    const IgnoredBrokenPipe ignored;
    const std::size_t capacity = pipe_capacity();
    for (const std::size_t text_size : {std::size_t{50'000}, std::size_t{4'500'000}}) {
        const std::string text = sample_text(text_size);
        const ReferenceResult expected = testing::reference_convert(text);
        for (const std::size_t leave_after : {std::size_t{1}, capacity, std::size_t{40'000},
                                              std::size_t{1'500'000}, std::size_t{3'000'000}}) {
            if (leave_after + 3 * capacity > expected.out.size()) continue;
            for (PiecewisePipe::Reader reader : readers(capacity, "")) {
                SCOPED_TRACE("text " + std::to_string(text_size) + ", leaving after " +
                             std::to_string(leave_after) + ", pieces of " +
                             std::to_string(reader.pieces[0]));
                bool writer_waited = false;
                reader.leave_after = leave_after;
                reader.before_leaving = [&writer_waited](int read_fd) {
                    writer_waited = testing::wait_until_blocked_writing_to(::getpid(), read_fd);
                };
                PiecewisePipe pipe(reader, false);
                CheckedProgress progress(expected, [&] { return pipe.taken(); });
                FileHandle output(pipe.take_write_end());
                OutputRing ring(&output, progress, kSite);
                progress.watch(ring);
                try {
                    convert_through(ring, table(), text, {});
                    ADD_FAILURE() << "no failure";
                } catch (const FatalError& e) {
                    EXPECT_EQ(e.error(), error_for_write(EPIPE));
                    EXPECT_EQ(e.site().segment, kSite.segment);
                    EXPECT_EQ(e.site().offset, kSite.offset);
                }
                EXPECT_TRUE(writer_waited);
                EXPECT_EQ(progress.fault(), "");
                EXPECT_LE(ring.pairs_written(), pairs_within(expected, pipe.taken()));
                EXPECT_LE(ring.bytes_written(), pipe.taken());
                EXPECT_EQ(progress.told(), ring.pairs_written());
                EXPECT_TRUE(expected.out.starts_with(pipe.read_all()));
            }
        }
    }
}

// A file written from its position on: every write but the last ends on a boundary of the
// file's blocks (the rest waits for the next block), and the bytes before the position stay.
TEST(OutputRing, AFileFromAnyPositionGetsWholeBlocksUntilTheLastAndTheConvertedBytes) {
    for (const std::size_t text_size : kTextSizes) {
        for (const std::size_t slice : {std::size_t{4093}, std::size_t{65536}}) {
            for (const std::size_t start : {0, 1, 511, 4095, 4096, 4097, (1 << 20) + 3}) {
                SCOPED_TRACE("text " + std::to_string(text_size) + ", slices of " +
                             std::to_string(slice) + ", from " + std::to_string(start));
                const std::string text = sample_text(text_size);
                const ReferenceResult expected = testing::reference_convert(text);
                FileFrom file(start);
                CheckedProgress progress(expected, [&] { return file.size() - start; });
                bool last_handed = false;
                file.check_blocks(progress, last_handed);
                {
                    OutputRing ring(&file.output, progress, kSite);
                    progress.watch(ring);
                    StreamConverter converter(table());
                    for (std::string_view rest = text; !rest.empty();) {
                        const std::size_t n = std::min(rest.size(), slice);
                        const OutputRing::Space space = ring.space(StreamConverter::output_room(n),
                                                                   StreamConverter::pair_room(n));
                        ring.added(converter.convert(rest.substr(0, n), space.room));
                        rest.remove_prefix(n);
                    }
                    const OutputRing::Space space = ring.space(StreamConverter::output_room(1), 1);
                    ring.added(converter.finish(space.room));
                    last_handed = true;
                    ring.finish();
                    EXPECT_EQ(ring.pairs_written(), static_cast<std::uint64_t>(expected.pairs));
                    EXPECT_EQ(ring.bytes_written(), expected.out.size());
                }
                EXPECT_EQ(progress.fault(), "");
                EXPECT_EQ(progress.told(), static_cast<std::uint64_t>(expected.pairs));
                EXPECT_TRUE(file.bytes() == file.before + expected.out) << "the bytes out differ";
            }
        }
    }
}

// Pieces converted on threads of their own and written in turns by the threads that converted
// them, to a file from any position: every write but the last ends on a boundary of the file's
// blocks (the bytes of a piece after its last boundary go out in front of the next piece, the
// last piece's after every other), no count runs ahead of the file, and the file gets exactly
// the converted bytes, from pieces of a few blocks to many, and one lone at sign's at the end.
TEST(OutputRing, PiecesWrittenInTurnsEndOnTheFilesBlocksUntilTheLastAndNoCountRunsAhead) {
    const std::string text = sample_text(3'000'000) + "@";
    const ReferenceResult expected = testing::reference_convert(text);
    for (const std::size_t piece :
         {std::size_t{10'000}, std::size_t{65'543}, std::size_t{300'000}}) {
        for (const std::size_t start : {0, 1, 4095, 4097, (1 << 20) + 3}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece) + ", from " + std::to_string(start));
            FileFrom file(start);
            CheckedProgress progress(expected, [&] { return file.size() - start; });
            bool last_written = false;
            file.check_blocks(progress, last_written);
            {
                OutputRing ring(&file.output, progress, kSite);
                progress.watch(ring);
                ASSERT_TRUE(ring.convert_on_threads(table(), 3, piece, true));
                bool at_pending = false;
                for (std::string_view rest = text; !rest.empty();) {
                    const std::string_view next = rest.substr(0, piece);
                    ring.convert_piece(next, at_pending, false);
                    at_pending = ends_with_at_pending(next, at_pending);
                    rest.remove_prefix(next.size());
                }
                last_written = true;
                if (at_pending) ring.convert_piece({}, true, true);
                ring.finish();
                EXPECT_EQ(ring.pairs_written(), static_cast<std::uint64_t>(expected.pairs));
                EXPECT_EQ(ring.bytes_written(), expected.out.size());
            }
            EXPECT_EQ(progress.fault(), "");
            EXPECT_EQ(progress.told(), static_cast<std::uint64_t>(expected.pairs));
            EXPECT_TRUE(file.bytes() == file.before + expected.out) << "the bytes out differ";
        }
    }
}

// A thread keeps a small first block from one ring for the next: files of every size after
// one another (larger and smaller than the block kept, one larger than planned, as a file
// that grew) each get exactly their own converted bytes and counts, counted only or written.
TEST(OutputRing, FilesOneAfterAnotherOnOneThreadEachGetTheirOwnBytes) {
    const ThreadSpares spares;  // as a job holds them
    struct File {
        std::size_t planned;
        std::size_t size;
    };
    for (const bool written : {true, false}) {
        for (const File file :
             {File{4096, 4096}, File{100, 100}, File{30'000, 30'000}, File{4096, 4096},
              File{100, 9000}, File{0, 0}, File{60'000, 60'000}, File{4000, 4000}}) {
            SCOPED_TRACE(std::to_string(written) + " planned " + std::to_string(file.planned) +
                         ", " + std::to_string(file.size) + " bytes");
            const std::string text = sample_text(file.size);
            const ReferenceResult expected = testing::reference_convert(text);
            FileHandle output(::memfd_create("out", MFD_CLOEXEC));
            CheckedProgress progress(expected, [&]() -> std::uint64_t {
                struct stat now;
                if (!written) return expected.out.size();
                EXPECT_EQ(::fstat(output.fd(), &now), 0);
                return static_cast<std::uint64_t>(now.st_size);
            });
            {
                OutputRing ring(written ? &output : nullptr, progress, kSite);
                ring.plan_for(file.planned);
                convert_through(ring, table(), text, {.slice = 4093});
                EXPECT_EQ(ring.pairs_written(), static_cast<std::uint64_t>(expected.pairs));
                EXPECT_EQ(ring.bytes_written(), expected.out.size());
            }
            EXPECT_EQ(progress.told(), static_cast<std::uint64_t>(expected.pairs));
            if (!written) continue;
            std::string got(expected.out.size() + 1, '\0');
            got.resize(static_cast<std::size_t>(::pread(output.fd(), got.data(), got.size(), 0)));
            EXPECT_TRUE(got == expected.out) << "the bytes out differ";
        }
    }
}

TEST(OutputRing, WithNoOutputEveryPairIsCounted) {
    for (const std::size_t text_size : kTextSizes) {
        const std::string text = sample_text(text_size);
        const ReferenceResult expected = testing::reference_convert(text);
        CheckedProgress progress(expected, [&] { return expected.out.size(); });
        OutputRing ring(nullptr, progress, kSite);
        convert_through(ring, table(), text, {});
        EXPECT_EQ(progress.told(), static_cast<std::uint64_t>(expected.pairs)) << text_size;
        EXPECT_EQ(ring.pairs_written(), static_cast<std::uint64_t>(expected.pairs));
        EXPECT_EQ(ring.bytes_written(), expected.out.size());
    }
}

}  // namespace
}  // namespace mcidwex
