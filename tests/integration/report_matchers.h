#pragma once

#include <regex>
#include <string>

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

}  // namespace mcidwex::testing
