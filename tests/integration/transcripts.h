#pragma once

#include <string>

namespace mcidwex::testing {

// The banner as redirected output shows it: the blanks of the tabs, CR LF line ends.
inline const std::string kBanner =
    std::string(27, ' ') + "MCI Dwex - Version 0.50\xE1\r\n" + std::string(21, ' ') +
    "Zalverin 7-17 to 12-25 MCI Converter\r\n" + std::string(14, ' ') +
    "Rewrites @x MCI codes as %XX codes, byte for byte\r\n\r\n";

}  // namespace mcidwex::testing
