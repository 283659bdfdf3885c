#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "linux_cli/file_outcome.h"
#include "linux_cli/options.h"
#include "linux_cli/status_line.h"

namespace mcidwex {

// The results of a batch (-i, --check, --restore), told to the person on standard error in
// the order of the names: a progress line on a smart terminal, redrawn a few times a second
// (files told out of those found so far, codes, the next name), a message per failure, per skip and
// (with -v) per file, and a summary line at the end. -q leaves only the failures and the files left
// alone (with --strict a skip is one). It also keeps the exit status: the number of the first
// file that failed, whatever came before it, else 1 when a file was left alone or --strict
// met a skip, else 0.
class BatchReport {
  public:
    // `done_verb` says what happened to a file with codes: "converted", "to convert", ...;
    // `counts_left_alone`: the summary counts the files left alone (--restore), 0 included.
    BatchReport(StatusLine& line, Verbosity verbosity, std::string_view done_verb, bool strict,
                bool counts_left_alone = false);

    // The files of the batch found so far (a walk finds them as the run goes).
    void found(std::size_t files) { files_ = files; }

    // The file in progress that is the next to be told, for the progress line.
    void waiting_for(const std::string& name);
    // Redraws the progress line when it is due.
    void tick();
    // When the progress line may be drawn next; never, where none is drawn.
    std::chrono::steady_clock::time_point next_draw() const;
    void tell(const std::string& name, const FileOutcome& outcome);
    // Says at once that the run stops once the files in progress are done.
    void stopping();
    // The summary line; `stopped` when a signal ended the batch before its last file.
    void finish(bool stopped);

    std::size_t changed_files() const { return changed_; }
    int status() const;

  private:
    void draw();
    void per_file(const std::string& name, std::string_view text);
    std::size_t told() const {
        return changed_ + unchanged_ + skipped_ + left_alone_ + failed_ + interrupted_;
    }

    StatusLine& line_;
    Verbosity verbosity_;
    std::size_t files_ = 0;
    std::string done_verb_;
    bool strict_;
    bool counts_left_alone_;
    bool stopping_ = false;
    std::string current_;
    std::size_t changed_ = 0;
    std::size_t unchanged_ = 0;
    std::size_t skipped_ = 0;
    std::size_t left_alone_ = 0;
    std::size_t failed_ = 0;
    std::size_t interrupted_ = 0;
    std::uint64_t codes_ = 0;
    int first_failure_ = 0;
    std::chrono::steady_clock::time_point next_draw_{};
};

// "1 code", "2 codes": a count and a noun in the right number.
std::string counted(std::uint64_t n, std::string_view noun);

}  // namespace mcidwex
