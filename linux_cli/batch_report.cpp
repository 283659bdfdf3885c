#include "linux_cli/batch_report.h"

#include <new>

#include "base/explained_failure.h"
#include "base/run_signals.h"
#include "linux_cli/error_segment.h"

namespace mcidwex {
namespace {

constexpr Site kSiteMemory{kLinuxSegment, 0x0080};

// A few redraws a second: enough to see it move, too few to cost anything.
constexpr std::chrono::milliseconds kDrawInterval{100};

}  // namespace

std::string counted(std::uint64_t n, std::string_view noun) {
    return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

BatchReport::BatchReport(StatusLine& line, Verbosity verbosity, std::size_t files,
                         std::string_view done_verb)
    : line_(line), verbosity_(verbosity), files_(files), done_verb_(done_verb) {}

void BatchReport::starting(const std::string& name) {
    current_ = name;
    between_blocks();
}

void BatchReport::between_blocks() {
    if (std::chrono::steady_clock::now() >= next_draw_) draw();
}

void BatchReport::draw() {
    if (verbosity_ == Verbosity::Quiet || !line_.smart()) return;
    next_draw_ = std::chrono::steady_clock::now() + kDrawInterval;
    // Piece by piece: a chain of + here makes GCC 12 warn falsely (-Wrestrict) at -O3.
    std::string text = "[";
    text += std::to_string(done());
    text += '/';
    text += std::to_string(files_);
    text += "] ";
    text += counted(codes_, "code");
    text += ' ';
    text += done_verb_;
    text += ": ";
    text += current_;
    line_.show_progress(text);
}

void BatchReport::per_file(const std::string& name, std::string_view text) {
    line_.print("mcidwex: " + name + ": " + std::string(text));
}

void BatchReport::changed(const std::string& name, std::uint64_t codes) {
    ++changed_;
    codes_ += codes;
    if (verbosity_ == Verbosity::Verbose) {
        per_file(name, done_verb_ + " (" + counted(codes, "code") + ")");
    }
}

void BatchReport::unchanged(const std::string& name) {
    ++unchanged_;
    if (verbosity_ == Verbosity::Verbose) per_file(name, "unchanged");
}

void BatchReport::skipped(const std::string& name, std::string_view reason) {
    ++skipped_;
    if (verbosity_ != Verbosity::Quiet) per_file(name, reason);
}

void BatchReport::failed(const std::string& name, const FatalError& error) {
    ++failed_;
    if (first_failure_ == 0) first_failure_ = error.number();
    per_file(name, failure_text(error));
}

void BatchReport::warned(const std::string& name, std::string_view text) {
    if (verbosity_ != Verbosity::Quiet) per_file(name, text);
}

void BatchReport::finish(bool stopped) {
    if (verbosity_ == Verbosity::Quiet) {
        line_.clear_progress();
        return;
    }
    std::string summary = counted(files_, "file") + ": " + std::to_string(changed_) + " " +
                          done_verb_ + " (" + counted(codes_, "code") + "), " +
                          std::to_string(unchanged_) + " unchanged, " + std::to_string(skipped_) +
                          " skipped, " + std::to_string(failed_) + " failed";
    if (stopped && done() < files_)
        summary += ", " + std::to_string(files_ - done()) + " not reached";
    line_.print(summary);
}

RunOutcome run_batch(const std::vector<std::string>& names, BatchReport& report,
                     const std::function<void(const std::string&)>& one_file) {
    RunOutcome outcome;
    for (const std::string& name : names) {
        try {
            checkpoint();
            if (deferred_signal() != 0) break;
            report.starting(name);
            one_file(name);
        } catch (const FatalError& error) {
            report.failed(name, error);
        } catch (const std::bad_alloc&) {
            report.failed(name, FatalError(Error::OutOfMemory, kSiteMemory));
        } catch (const Terminated& terminated) {
            outcome.signal = terminated.signal_number;
            break;
        }
    }
    if (outcome.signal == 0) outcome.signal = deferred_signal();
    report.finish(outcome.signal != 0);
    outcome.status = report.first_failure();
    return outcome;
}

}  // namespace mcidwex
