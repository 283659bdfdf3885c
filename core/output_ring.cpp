#include "core/output_ring.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/file_errors.h"
#include "base/run_signals.h"
#include "core/chunk_converters.h"
#include "core/spin_wait.h"
#include "core/thread_spares.h"

namespace mcidwex {
namespace {

// With the notes (at most 128 Ki pairs a block) four blocks are 6 MiB at most, at any input
// size.
constexpr std::size_t kBlockBytes = 1 << 20;
constexpr std::size_t kBlockPairs = 1 << 17;
// A last block this small goes out on the calling thread when there is no writer yet (a pipe
// with a slow reader takes it in a few pieces at most).
constexpr std::size_t kSmallLast = 16 * 1024;
// A first block planned this small at most (bytes and notes) is kept by its thread for the
// next ring: a job converting screens one after the other then allocates nothing for them.
constexpr std::size_t kSpareMost = 128 * 1024;
// How long the progress may lag behind the writer before the display is made to catch up.
constexpr int kCatchUpMs = 20;
// How long the calling thread looks for news before it sleeps, with pieces on threads: a
// little longer than a piece takes to be converted and written.
constexpr std::chrono::microseconds kNewsSpin{500};

struct FreeBytes {
    void operator()(char* p) const { std::free(p); }
};

// poll(2) with every signal held back except while it waits, so that one that came just before
// is not lost: when `heed_signals` and checkpoint() is due already, it fails with EINTR at once,
// as it does when a signal comes during the wait.
int poll_heeding_signals(pollfd* fds, nfds_t count, int timeout_ms, bool heed_signals) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    int ready = -1;
    if (heed_signals && checkpoint_due()) {
        errno = EINTR;
    } else {
        const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
        ready = ::ppoll(fds, count, timeout_ms < 0 ? nullptr : &timeout, &before);
    }
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return ready;
}

}  // namespace

struct OutputRing::Block {
    Block(std::size_t bytes_room, std::size_t pairs_room)
        : bytes(static_cast<char*>(std::aligned_alloc(4096, bytes_room))),
          pair_ends(new std::uint32_t[pairs_room]),
          byte_room(bytes_room),
          pair_room(pairs_room) {
        if (!bytes) throw std::bad_alloc();
    }

    std::unique_ptr<char, FreeBytes> bytes;
    std::unique_ptr<std::uint32_t[]> pair_ends;
    std::size_t byte_room;
    std::size_t pair_room;
    std::size_t size = 0;     // bytes converted into it
    std::size_t pairs = 0;    // notes of pairs among them
    std::uint64_t start = 0;  // where its first byte goes in the output
    std::size_t length = 0;   // bytes handed to the writer (the rest was carried on)
    std::size_t pairs_handed = 0;
    ChunkConverters::Job job;  // a piece converted into it on a thread
    std::atomic<bool> done{false};
};

thread_local OutputRing::Block* OutputRing::spare_block_ = nullptr;

OutputRing::OutputRing(FileHandle* output, ConversionProgress& progress, Site write_site)
    : output_(output),
      progress_(progress),
      write_site_(write_site),
      first_bytes_(kBlockBytes),
      first_pairs_(kBlockPairs),
      writer_(*this) {}

OutputRing::~OutputRing() {
    stop_converters();
    writer_.stop();
    if (!ThreadSpares::held()) return;
    for (std::unique_ptr<Block>& block : blocks_) {
        if (block && block->byte_room + block->pair_room * sizeof(std::uint32_t) <= kSpareMost) {
            free_spare_block();
            spare_block_ = block.release();
            return;
        }
    }
}

void OutputRing::free_spare_block() noexcept {
    delete spare_block_;
    spare_block_ = nullptr;
}

std::unique_ptr<OutputRing::Block> OutputRing::first_block() {
    if (spare_block_ == nullptr || spare_block_->byte_room < first_bytes_ ||
        spare_block_->pair_room < first_pairs_) {
        return std::make_unique<Block>(first_bytes_, first_pairs_);
    }
    std::unique_ptr<Block> block(spare_block_);
    spare_block_ = nullptr;
    block->size = block->pairs = block->length = block->pairs_handed = 0;
    block->start = 0;
    return block;
}

std::string_view OutputRing::handed(std::size_t number) const {
    const Block& block = *blocks_[number % ring_size_];
    return {block.bytes.get() + head_, block.length};
}

void OutputRing::plan_for(std::uint64_t text_bytes) {
    // Whole pages of text and the room to convert them in one go, with room left for a lone
    // at sign at the end.
    if (text_bytes >= kBlockBytes) return;
    const std::size_t text = (static_cast<std::size_t>(text_bytes) + 2 + 4095) / 4096 * 4096;
    const std::size_t bytes = StreamConverter::output_room(text);
    if (bytes >= kBlockBytes) return;
    first_bytes_ = (bytes + 4095) / 4096 * 4096;
    first_pairs_ = StreamConverter::pair_room(text);
}

OutputRing::Block& OutputRing::current() {
    std::unique_ptr<Block>& block = blocks_[filling_ % ring_size_];
    // Only the first block may be planned smaller; the ones after it take what is carried on.
    if (!block || (filling_ > 0 && block->byte_room < kBlockBytes)) {
        block = filling_ == 0 ? first_block() : std::make_unique<Block>(kBlockBytes, kBlockPairs);
    }
    return *block;
}

OutputRing::Space OutputRing::space(std::size_t bytes, std::size_t pairs) {
    if (output_ != nullptr) {
        const Block& b = current();
        if (b.byte_room - b.size < bytes || b.pair_room - b.pairs < pairs) {
            hand_over(Handing::Full);
        }
    }
    Block& b = current();
    return {
        {b.bytes.get() + b.size, b.pair_ends.get() + b.pairs, static_cast<std::uint32_t>(b.size)},
        b.byte_room - b.size,
        b.pair_room - b.pairs};
}

bool OutputRing::convert_on_threads(const CodeTable& table, int threads, std::size_t longest_piece,
                                    bool only_in_turns) {
    if (output_ == nullptr || threads < 1) return false;
    // The writer is there from the start: it is told of each piece done.
    look_at_output();
    if (regular_) {
        writer_.start_in_turns(output_->fd(), filling_, alignment_);
    } else if (!only_in_turns) {
        start_writer();
    }
    if (!writer_.running()) return false;
    threads = std::min(threads, static_cast<int>(kMostBlocks) - 2);
    spin_ = spinning_pays(threads + 1);
    ChunkConverters::PieceOutput& output = *this;
    converters_ = std::make_unique<ChunkConverters>(table, threads, output);
    if (converters_->threads() == 0) {
        converters_.reset();
        // The blocks go to a writer thread after all.
        if (writer_.in_turns()) writer_.stop();
        return false;
    }
    on_threads_ = true;
    if (writer_.in_turns()) head_ = alignment_.block();
    ring_size_ = static_cast<std::size_t>(converters_->threads()) + 2;
    piece_bytes_ = (StreamConverter::output_room(longest_piece) + 4095) / 4096 * 4096;
    piece_pairs_ = StreamConverter::pair_room(longest_piece);
    return true;
}

void OutputRing::convert_piece(std::string_view text, bool at_pending, bool last) {
    serve([this] { return claimed_ < told_block_ + ring_size_; }, -1);
    std::unique_ptr<Block>& block = blocks_[claimed_ % ring_size_];
    if (!block || block->byte_room < head_ + StreamConverter::output_room(text.size()) ||
        block->pair_room < StreamConverter::pair_room(text.size())) {
        block.reset();
        block = std::make_unique<Block>(
            head_ + std::max(piece_bytes_, StreamConverter::output_room(text.size())),
            std::max(piece_pairs_, StreamConverter::pair_room(text.size())));
    }
    block->done.store(false, std::memory_order_relaxed);
    ChunkConverters::Job& job = block->job;
    job.text = text;
    job.at_pending = at_pending;
    job.last = last;
    job.room = {block->bytes.get() + head_, block->pair_ends.get(), 0};
    job.number = claimed_;
    converters_->give(job);
    ++claimed_;
    hand_over_converted();
}

// On the converter's thread: the piece is done.
void OutputRing::converted(ChunkConverters::Job& job) {
    if (writer_.in_turns()) {
        writer_.write_in_turn(job.number, job.room.bytes, job.converted.bytes, spin_);
    }
    blocks_[job.number % ring_size_]->done.store(true, std::memory_order_release);
    writer_.tell_news();
}

void OutputRing::stop_converters() noexcept {
    if (!converters_) return;
    converters_->wait_all();
    converters_.reset();
}

// The pieces converted go to the writer, in order.
void OutputRing::hand_over_converted() {
    while (filling_ < claimed_) {
        Block& b = *blocks_[filling_ % ring_size_];
        if (!b.done.load(std::memory_order_acquire)) return;
        b.size = b.job.converted.bytes;
        b.pairs = b.job.converted.pairs;
        b.length = b.size;
        b.pairs_handed = b.pairs;
        b.start = pieces_end_;
        pieces_end_ += b.length;
        ++filling_;
        writer_.hand(filling_);
    }
}

void OutputRing::added(StreamConverter::Converted converted) {
    if (output_ == nullptr) {
        // Nothing to write: counted as converted.
        if (converted.pairs > 0) progress_.pairs_written(converted.pairs);
        pairs_told_ += converted.pairs;
        bytes_told_ += converted.bytes;
        return;
    }
    Block& b = current();
    b.size += converted.bytes;
    b.pairs += converted.pairs;
}

// Looked at once, before anything is written to it (the alignment starts where the output
// stood); a small output that goes out in one write, as most files of a board do, needs no look.
void OutputRing::look_at_output() {
    if (output_looked_at_) return;
    output_looked_at_ = true;
    alignment_ = BlockAlignment::of(output_->fd(), kBlockBytes);
    regular_ = alignment_.regular();
}

void OutputRing::hand_over(Handing how) {
    // With no writer yet, a regular file's first block and its last are written here, and so
    // is a small last block to anything else: an output of a block or two is not worth a
    // thread. Everything else goes to the writer, which tells of every piece it completes.
    const bool small_last = how == Handing::Last && current().size <= kSmallLast;
    if (!small_last) look_at_output();
    const bool whole_blocks = how == Handing::Full && regular_;
    const bool last_here = how == Handing::Last && (regular_ || small_last);
    if (!writer_.running() && !last_here && !(regular_ && filling_ == 0)) start_writer();
    Block& b = current();
    b.length = whole_blocks ? alignment_.whole_blocks(b.start, b.size) : b.size;
    const std::uint32_t* const ends = b.pair_ends.get();
    b.pairs_handed = static_cast<std::size_t>(
        std::upper_bound(ends, ends + b.pairs, static_cast<std::uint32_t>(b.length)) - ends);
    if (how != Handing::Last) {
        // The next block must be free before this one goes: what is carried on moves there.
        serve([this] { return filling_ + 1 < told_block_ + ring_size_; }, -1);
        ++filling_;
        Block* made = nullptr;
        try {
            made = &current();
        } catch (const std::bad_alloc&) {
            --filling_;  // as it was: a failure waits only for the blocks handed
            throw;
        }
        --filling_;
        Block& next = *made;
        next.start = b.start + b.length;
        next.size = b.size - b.length;
        std::memcpy(next.bytes.get(), b.bytes.get() + b.length, next.size);
        next.pairs = b.pairs - b.pairs_handed;
        for (std::size_t k = 0; k < next.pairs; ++k) {
            next.pair_ends[k] =
                b.pair_ends[b.pairs_handed + k] - static_cast<std::uint32_t>(b.length);
        }
    }
    ++filling_;
    if (writer_.running()) {
        writer_.hand(filling_);
    } else {
        write_here(b);
    }
}

void OutputRing::write_here(Block& block) {
    try {
        for (std::size_t done = 0; done < block.length;) {
            done +=
                output_->write_some({block.bytes.get() + done, block.length - done}, write_site_);
            writer_.wrote_here(block.start + done);
            tell();
        }
    } catch (...) {
        // Reported by the exception: nothing more goes out.
        writer_.failed_here();
        throw;
    }
}

void OutputRing::wait_until_readable(int fd) {
    if (output_ != nullptr && current().size > 0) hand_over(Handing::Partial);
    serve([] { return false; }, fd);
}

void OutputRing::finish() {
    if (output_ == nullptr) return;
    if (on_threads_) {
        finish_pieces();
        stop_converters();
        writer_.stop();
        return;
    }
    if (current().size > 0) hand_over(Handing::Last);
    serve([this] { return all_told(); }, -1);
    writer_.stop();
}

void OutputRing::finish_after_failure() noexcept {
    failing_ = true;
    try {
        if (on_threads_) {
            // The pieces begun are converted first: they read from the caller's text.
            stop_converters();
            if (!writer_.failed()) finish_pieces();
        } else if (output_ != nullptr && !writer_.failed()) {
            if (current().size > 0) hand_over(Handing::Last);
            serve([this] { return all_told(); }, -1);
        }
    } catch (...) {
        // The first failure is the one reported.
    }
    writer_.stop();
}

// Every piece converted and written, what the last one written in turn left too.
void OutputRing::finish_pieces() {
    serve([this] { return filling_ == claimed_; }, -1);
    if (writer_.in_turns()) writer_.write_rest();
    serve([this] { return all_told(); }, -1);
}

// What the calling thread waits for: bytes written, a write failed, the next piece converted,
// or a signal to be seen.
bool OutputRing::news() const {
    if (writer_.written() != bytes_told_ || writer_.failed() || checkpoint_due()) return true;
    return on_threads_ && filling_ < claimed_ &&
           blocks_[filling_ % ring_size_]->done.load(std::memory_order_acquire);
}

bool OutputRing::all_told() const {
    return told_block_ == filling_;
}

void OutputRing::tell() {
    const std::uint64_t written = writer_.written();
    bytes_told_ = written;
    while (told_block_ < filling_) {
        Block& b = *blocks_[told_block_ % ring_size_];
        const std::size_t within =
            written <= b.start
                ? 0
                : static_cast<std::size_t>(std::min<std::uint64_t>(written - b.start, b.length));
        const std::uint32_t* const ends = b.pair_ends.get();
        const std::size_t pairs =
            within == b.length
                ? b.pairs_handed
                : static_cast<std::size_t>(std::upper_bound(ends, ends + b.pairs_handed,
                                                            static_cast<std::uint32_t>(within)) -
                                           ends);
        if (pairs > pairs_told_in_block_) {
            const std::size_t news = pairs - pairs_told_in_block_;
            pairs_told_in_block_ = pairs;
            pairs_told_ += news;
            progress_.pairs_written(news);
        }
        if (within < b.length) return;
        ++told_block_;
        pairs_told_in_block_ = 0;
    }
}

// Waits until done() or, with an input, until it is readable, telling the progress of every
// piece the writer completes. A display that was told of a piece gets a moment to catch up
// fully once the writer is quiet. Once the run is asked to end, a stalled output is waited
// for only as long as the grace lasts.
template <typename Done>
void OutputRing::serve(Done done, int input_fd) {
    bool caught_up = false;
    for (;;) {
        // A signal that came while this thread was drawing or converting is seen here: poll()
        // below is interrupted only by one that comes while it waits.
        if (!failing_) checkpoint();
        if (on_threads_) hand_over_converted();
        tell();
        if (writer_.failed()) {
            if (failing_) return;
            report_failure();
        }
        if (done()) return;
        int timeout = caught_up ? -1 : kCatchUpMs;
        if (!all_told() && !regular_ && ending_requested()) {
            const auto left = static_cast<int>(termination_grace_left().count());
            if (left == 0) {
                // The grace is over: nothing more goes out.
                writer_.stop();
                writer_.failed_here();
                if (failing_) return;
                checkpoint();
                fail(error_for_write(ETIMEDOUT), write_site_);
            }
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        if (spin_ && input_fd < 0 && spin_until([this] { return news(); }, kNewsSpin)) {
            caught_up = false;
            if (!failing_) progress_.between_blocks();
            continue;
        }
        const int news_fd = writer_.news_fd();
        pollfd fds[2] = {{news_fd, POLLIN, 0}, {input_fd, POLLIN, 0}};
        const int ready = poll_heeding_signals(fds, input_fd >= 0 ? 2 : 1, timeout, !failing_);
        if (ready < 0) {
            if (errno == EINTR && !failing_) checkpoint();
            continue;
        }
        if (ready == 0) {
            if (!caught_up && !failing_) progress_.before_wait();
            caught_up = true;
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            eventfd_t news;
            ::eventfd_read(news_fd, &news);
            caught_up = false;
            if (!failing_) progress_.between_blocks();
        }
        if (input_fd >= 0 && fds[1].revents != 0) return;
    }
}

void OutputRing::report_failure() {
    // The converters still tell of their pieces: they are done first. Written in turns, a
    // piece may have gone out before it was handed over here.
    stop_converters();
    if (on_threads_) hand_over_converted();
    tell();
    writer_.stop();
    if (writer_.error() == 0) fail(Error::DiskFull, write_site_);
    fail(error_for_write(writer_.error()), write_site_);
}

void OutputRing::start_writer() {
    // The blocks before this one were written here; without a thread to be had, the blocks
    // are written here, one after the other.
    look_at_output();
    writer_.start(output_->fd(), regular_, filling_);
}

}  // namespace mcidwex
