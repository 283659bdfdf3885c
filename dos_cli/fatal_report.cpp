/*
 * Formats the report in a stack buffer, then writes it to the console; without an interactive
 * console it returns before the key prompt.
 */
#include "dos_cli/fatal_report.h"

#include <cstdio>

namespace mcidwex {

void report_fatal_error(Console& console, Error error, Site site) {
    char report[80];
    // The precision passes the text's length, so the text needs no terminating null.
    const int length =
        std::snprintf(report, sizeof report, "%.*s in module ZOR2     at address %04X:%04X",
                      static_cast<int>(error_text(error).size()), error_text(error).data(),
                      site.segment, site.offset);
    console.write_line("");
    console.write_line(std::string_view(report, static_cast<std::size_t>(length)));
    if (!console.interactive()) return;
    console.write_line("");
    console.write_text("Hit any key to return to system");
    console.wait_for_key();
    console.write_line("");
}

}  // namespace mcidwex
