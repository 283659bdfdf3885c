/*
 * Turns the outcomes of a batch into messages, a progress line, a summary and an exit status. Each
 * outcome passed to tell() raises the count for its kind, prints what the verbosity lets through,
 * then gives the progress line a chance to redraw. The progress line, the summary and status() all
 * read those same counts, so finish() and status() give the batch's result only after the last
 * tell().
 */
#include "linux_cli/batch_report.h"

namespace mcidwex {
namespace {

// A few redraws a second: enough to see it move, too few to cost anything.
constexpr std::chrono::milliseconds kDrawInterval{100};

}  // namespace

// Only 1 goes without the "s", so zero reads "0 codes"; the noun must be one whose plural just
// adds "s".
std::string counted(std::uint64_t n, std::string_view noun) {
    return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

BatchReport::BatchReport(StatusLine& line, Verbosity verbosity, std::string_view done_verb,
                         bool strict, bool counts_left_alone)
    : line_(line),
      verbosity_(verbosity),
      done_verb_(done_verb),
      strict_(strict),
      counts_left_alone_(counts_left_alone) {}

void BatchReport::waiting_for(const std::string& name) {
    // Kept only where it is drawn: a deep tree's names are long.
    if (verbosity_ == Verbosity::Quiet || !line_.smart()) return;
    current_ = name;
    tick();
}

// An empty name means there is nothing to draw: waiting_for() stores none when quiet or without a
// smart terminal, so the clock is not even read then.
void BatchReport::tick() {
    if (!current_.empty() && std::chrono::steady_clock::now() >= next_draw_) draw();
}

std::chrono::steady_clock::time_point BatchReport::next_draw() const {
    if (verbosity_ == Verbosity::Quiet || !line_.smart()) {
        // The furthest time there is, so a caller that sleeps until the next draw is not woken for
        // a line that never appears.
        return std::chrono::steady_clock::time_point::max();
    }
    return next_draw_;
}

void BatchReport::stopping() {
    if (stopping_) return;
    stopping_ = true;
    // Calls draw() directly, not tick(), so the notice does not wait out the interval or need a
    // current name.
    draw();
}

void BatchReport::draw() {
    if (verbosity_ == Verbosity::Quiet || !line_.smart()) return;
    next_draw_ = std::chrono::steady_clock::now() + kDrawInterval;
    // Piece by piece: a chain of + here makes GCC 12 warn falsely (-Wrestrict) at -O3.
    std::string text = "[";
    // With 3 of 10 files told and one code so far, the line reads "[3/10] 1 code converted: NAME".
    text += std::to_string(told());
    text += '/';
    text += std::to_string(files_);
    text += "] ";
    text += counted(codes_, "code");
    text += ' ';
    text += done_verb_;
    text += ": ";
    text += stopping_ ? "stopping after the files in progress" : current_;
    line_.show_progress(text, stopping_);
}

void BatchReport::per_file(const std::string& name, std::string_view text) {
    line_.print("mcidwex: " + name + ": " + std::string(text));
}

void BatchReport::tell(const std::string& name, const FileOutcome& outcome) {
    const bool verbose = verbosity_ == Verbosity::Verbose;
    switch (outcome.kind) {
        case FileOutcome::Kind::Changed:
            ++changed_;
            codes_ += outcome.codes;
            if (verbose) per_file(name, done_verb_ + " (" + counted(outcome.codes, "code") + ")");
            if (!outcome.warning.empty() && verbosity_ != Verbosity::Quiet) {
                per_file(name, outcome.warning);
            }
            break;
        case FileOutcome::Kind::Unchanged:
            ++unchanged_;
            if (verbose) per_file(name, outcome.text.empty() ? "unchanged" : outcome.text);
            break;
        case FileOutcome::Kind::Skipped:
            ++skipped_;
            // Under strict a skip counts towards the exit status, so it is printed even when
            // quiet.
            if (strict_ || verbose || (verbosity_ == Verbosity::Normal && !outcome.verbose_only)) {
                per_file(name, outcome.text);
            }
            break;
        case FileOutcome::Kind::LeftAlone:
            ++left_alone_;
            per_file(name, outcome.text);
            break;
        case FileOutcome::Kind::Failed:
            ++failed_;
            // Zero stands for no failure yet; later failures leave the first number in place.
            if (first_failure_ == 0) first_failure_ = outcome.number;
            per_file(name, outcome.text);
            break;
        case FileOutcome::Kind::Interrupted:
            // Nothing is printed for the file itself; it shows up only in the summary's count.
            ++interrupted_;
            break;
        // A note is not a file's result: no count changes, so told() stays in step with the files.
        case FileOutcome::Kind::Note:
            if (verbose || (verbosity_ == Verbosity::Normal && !outcome.verbose_only)) {
                per_file(name, outcome.text);
            }
            break;
        case FileOutcome::Kind::NotReached:
            break;
    }
    tick();
}

void BatchReport::finish(bool stopped) {
    if (verbosity_ == Verbosity::Quiet) {
        line_.clear_progress();
        return;
    }
    std::string summary = counted(files_, "file") + ": " + std::to_string(changed_) + " " +
                          done_verb_ + " (" + counted(codes_, "code") + "), " +
                          std::to_string(unchanged_) + " unchanged, " + std::to_string(skipped_) +
                          " skipped, ";
    if (counts_left_alone_) summary += std::to_string(left_alone_) + " left alone, ";
    summary += std::to_string(failed_) + " failed";
    if (interrupted_ > 0) {
        summary += ", " + std::to_string(interrupted_) + " interrupted, left as " +
                   (interrupted_ == 1 ? "it was" : "they were");
    }
    // The comparison also keeps the unsigned subtraction from wrapping. With 10 files found and 7
    // told, a stopped run adds "3 not reached".
    if (stopped && told() < files_) {
        summary += ", " + std::to_string(files_ - told()) + " not reached";
    }
    line_.print(summary);
}

int BatchReport::status() const {
    if (first_failure_ != 0) return first_failure_;
    // The conditional applies to the whole "or": a file left alone gives 1 with or without strict,
    // a skip only with it.
    return left_alone_ > 0 || (strict_ && skipped_ > 0) ? 1 : 0;
}

}  // namespace mcidwex
