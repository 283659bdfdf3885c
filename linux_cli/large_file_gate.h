#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>

#include "linux_cli/batch_item.h"

namespace mcidwex {

// Bounds the memory of a batch with many jobs: a conversion holds a few MiB of buffers once
// its file is larger than its first block, so only a few files that large are worked on at
// once; smaller ones pass freely. While a Pass lives, its file counts as being worked on.
class LargeFileGate {
  public:
    class Pass {
      public:
        explicit Pass(LargeFileGate* gate = nullptr) : gate_(gate) {}
        ~Pass();
        Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Pass& operator=(Pass&& other) noexcept;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

      private:
        void release() noexcept;
        LargeFileGate* gate_;
    };

    // Waits, for a large file, until fewer than the allowed large files are in progress.
    Pass admit(const BatchItem& item);
    // The same for a file of `size` bytes, opened already.
    Pass admit(off_t size);

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int in_progress_ = 0;
};

// The one gate of the run's jobs.
LargeFileGate& large_file_gate();

}  // namespace mcidwex
