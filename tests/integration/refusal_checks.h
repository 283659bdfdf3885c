#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/captured_run.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {

// Whether the transcript ends in the fatal-error report for this error text.
inline bool ends_with_report(const std::string& out, const std::string& text) {
    const std::regex report("\r\n" + text +
                            " in module ZOR2     at address [0-9A-F]{4}:[0-9A-F]{4}\r\n$");
    return std::regex_search(out, report);
}

// The address the report shows, "SSSS:OOOO".
inline std::string report_address(const std::string& out) {
    const std::size_t at = out.rfind(" at address ");
    return at == std::string::npos ? "" : out.substr(at + 12, 9);
}

// Runs the program in dir and checks that it ends in this report and exit status, with every
// entry below dir byte for byte as it was. Returns the transcript.
inline std::string expect_refused(const TempDir& dir, const std::vector<std::string>& args,
                                  const std::string& error_text, int status,
                                  RunOptions options = {}) {
    options.cwd = dir.path();
    const auto before = dir.snapshot();
    const CapturedRun run = run_captured(args, options);
    EXPECT_EQ(run.status.code, status) << ::testing::PrintToString(args);
    EXPECT_TRUE(ends_with_report(run.out, error_text)) << run.out;
    EXPECT_EQ(dir.snapshot(), before) << ::testing::PrintToString(args);
    return run.out;
}

}  // namespace mcidwex::testing
