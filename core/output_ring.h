#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/block_alignment.h"
#include "base/fatal_error.h"
#include "base/file_handle.h"
#include "core/chunk_converters.h"
#include "core/code_table.h"
#include "core/conversion_progress.h"
#include "core/ring_writer.h"
#include "core/stream_converter.h"

namespace mcidwex {

// The converted output on its way out: a few blocks of converted bytes, each with the notes
// of where its pairs end. Once a second block is full the writer thread (RingWriter) writes
// while the next is converted; before that, and for a small last block, the calling thread
// writes (a short output is not worth a thread). A large text may be converted on threads of
// its own, a block per piece, written in order (convert_on_threads()).
// Promises: the bytes, their order, the counts and the failures are those of writing each
// block at once (to a regular file up to a boundary of its blocks, the rest carried); a count
// never runs ahead of what the output holds; signals stay with the calling thread, which waits
// only in poll(2), so a run asked to end stops within a stalled reader's grace; no thread
// outlives finish() or finish_after_failure().
// Needs: one calling thread.
class OutputRing : private ChunkConverters::PieceOutput, private RingWriter::Blocks {
  public:
    // Frees the small block a ring of this thread left for the next one (ThreadSpares).
    static void free_spare_block() noexcept;

    // With no output, the converted bytes are only counted. Failed writes end the run with
    // the fatal error for them at `write_site`.
    OutputRing(FileHandle* output, ConversionProgress& progress, Site write_site);
    ~OutputRing();
    OutputRing(const OutputRing&) = delete;
    OutputRing& operator=(const OutputRing&) = delete;

    // A text of about this many bytes is coming: a small one gets a first block of its own size
    // (the allocator has that much at hand, where a full block would be mapped and unmapped
    // again for each small file). Told before anything else.
    void plan_for(std::uint64_t text_bytes);
    // A large text may be converted piece by piece on `threads` threads of its own
    // (ChunkConverters), each piece into a block of its own, none longer than `longest_piece`;
    // false when no thread can be had. To a regular file each thread writes its own pieces,
    // in turn (RingWriter::write_in_turn()); `only_in_turns` (a sparse text, whose pieces are
    // written faster from where they were converted, else not) refuses anything else. Told
    // before anything else, instead of space() and added() from then on.
    bool convert_on_threads(const CodeTable& table, int threads, std::size_t longest_piece,
                            bool only_in_turns);
    // The next piece of the text, converted on one of those threads (`text` stays valid until
    // the conversion is done, at the latest when this has been called as many times more as
    // there are threads and two), starting as ChunkConverters::Job says; its block goes to the
    // writer once it and every block before it are converted. Waits while every block is taken.
    void convert_piece(std::string_view text, bool at_pending, bool last);
    // Free room of the current block, at least `bytes` bytes and `pairs` notes (a block
    // without that much is handed to the writer first).
    struct Space {
        StreamConverter::Room room;
        std::size_t bytes;
        std::size_t pairs;
    };
    Space space(std::size_t bytes, std::size_t pairs);
    // What the converter put into the room of the last space().
    void added(StreamConverter::Converted converted);
    // While a slow input has nothing to read: what is converted goes out, and the progress
    // hears of the writer until `fd` is readable. A terminating signal ends it with Terminated.
    void wait_until_readable(int fd);
    // Writes everything converted and tells the progress; the writer is gone afterwards.
    void finish();
    // After a failure elsewhere: writes what is converted, as long as the run may still wait
    // (a regular file takes it all), tells the progress, and stops the writer. Never throws.
    void finish_after_failure() noexcept;

    std::uint64_t pairs_written() const { return pairs_told_; }
    std::uint64_t bytes_written() const { return bytes_told_; }

  private:
    struct Block;
    // A full block (a regular file gets whole multiples of its block size, the rest goes on
    // with the next block), all of a block while the input is slow, the last block.
    enum class Handing { Full, Partial, Last };

    Block& current();
    // The first block: the one its thread kept from the ring before, where that is large
    // enough, else a new one.
    std::unique_ptr<Block> first_block();
    // The small block a ring of this thread left for the next one (see ~OutputRing()).
    static thread_local Block* spare_block_;
    void look_at_output();
    void hand_over(Handing how);
    void start_writer();
    void tell();
    template <typename Done>
    void serve(Done done, int input_fd);
    [[noreturn]] void report_failure();
    void write_here(Block& block);
    bool all_told() const;
    bool news() const;
    void converted(ChunkConverters::Job& job) override;
    void hand_over_converted();
    // The pieces given are converted, and the threads gone.
    void stop_converters() noexcept;
    void finish_pieces();
    std::string_view handed(std::size_t number) const override;

    FileHandle* output_;
    ConversionProgress& progress_;
    const Site write_site_;
    bool output_looked_at_ = false;  // alignment_ and regular_ known (look_at_output())
    BlockAlignment alignment_;
    bool regular_ = false;

    std::size_t first_bytes_;
    std::size_t first_pairs_;
    std::size_t ring_size_ = 4;  // blocks in use
    // Blocks of 1 MiB, four in the ring (ring_size_): one filling, the others written
    // meanwhile. Pieces converted on threads take a block each, two more than there are
    // threads: one being written, one waiting.
    static constexpr std::size_t kMostBlocks = 8;
    std::array<std::unique_ptr<Block>, kMostBlocks> blocks_;
    std::size_t filling_ = 0;     // blocks handed to the writer so far; the next one is filling
    std::size_t told_block_ = 0;  // the oldest block whose pairs are not all told
    std::size_t pairs_told_in_block_ = 0;
    std::uint64_t pairs_told_ = 0;
    std::uint64_t bytes_told_ = 0;
    bool failing_ = false;  // finish_after_failure(): waits quietly, throws nothing

    // Pieces converted on threads: blocks taken for them so far (filling_ counts those handed
    // over), the room each takes, and where the output of the pieces handed over ends.
    bool on_threads_ = false;
    std::size_t claimed_ = 0;
    std::size_t piece_bytes_ = 0;
    std::size_t piece_pairs_ = 0;
    std::uint64_t pieces_end_ = 0;
    // Free bytes before a piece's in its block: written in turns, the bytes a block leaves
    // after its last boundary go out in front of the next one (RingWriter::write_in_turn()).
    std::size_t head_ = 0;
    // Whether the threads converting and the calling thread look for their turn, and for news,
    // without sleeping first (see spin_wait.h).
    bool spin_ = false;

    // Declared after the blocks, so that it is gone before them.
    RingWriter writer_;
    // Last, so that its threads are gone before the blocks they convert into.
    std::unique_ptr<ChunkConverters> converters_;
};

}  // namespace mcidwex
