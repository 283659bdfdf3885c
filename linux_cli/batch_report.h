#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal_error.h"
#include "base/run_outcome.h"
#include "core/conversion_progress.h"
#include "linux_cli/options.h"
#include "linux_cli/status_line.h"

namespace mcidwex {

// One result per file of a batch (-i, --check), told to the person on standard error: a
// progress line on a smart terminal, redrawn a few times a second (files done out of all,
// codes, the current name), a message per failure, per skip and (with -v) per file, and a
// summary line at the end; -q leaves only the failures. It also keeps the exit status: the
// number of the first file that failed.
class BatchReport : public ConversionProgress {
  public:
    // `done_verb` says what happened to a file with codes: "converted" or "to convert".
    BatchReport(StatusLine& line, Verbosity verbosity, std::size_t files,
                std::string_view done_verb);

    void starting(const std::string& name);
    void changed(const std::string& name, std::uint64_t codes);
    void unchanged(const std::string& name);
    void skipped(const std::string& name, std::string_view reason);
    void failed(const std::string& name, const FatalError& error);
    // A line about a file that was dealt with all the same (not with -q).
    void warned(const std::string& name, std::string_view text);
    // The summary line; `stopped` when a signal ended the batch before its last file.
    void finish(bool stopped);

    std::size_t changed_files() const { return changed_; }
    // 0, or the error number of the first file that failed.
    int first_failure() const { return first_failure_; }

    void before_wait() override { draw(); }
    void between_blocks() override;

  private:
    void draw();
    void per_file(const std::string& name, std::string_view text);
    std::size_t done() const { return changed_ + unchanged_ + skipped_ + failed_; }

    StatusLine& line_;
    Verbosity verbosity_;
    std::size_t files_;
    std::string done_verb_;
    std::string current_;
    std::size_t changed_ = 0;
    std::size_t unchanged_ = 0;
    std::size_t skipped_ = 0;
    std::size_t failed_ = 0;
    std::uint64_t codes_ = 0;
    int first_failure_ = 0;
    std::chrono::steady_clock::time_point next_draw_{};
};

// Runs `one_file` for each name in turn, a failure of one (a FatalError or too little memory,
// reported) never ending the batch; a remembered signal (BreakKey::FinishesTheFile) lets the file
// in progress finish and starts no further one, a terminating signal abandons the file in progress.
// Then the summary: the outcome is the first failure's number, or the signal to end by.
RunOutcome run_batch(const std::vector<std::string>& names, BatchReport& report,
                     const std::function<void(const std::string&)>& one_file);

// "1 code", "2 codes": a count and a noun in the right number.
std::string counted(std::uint64_t n, std::string_view noun);

}  // namespace mcidwex
