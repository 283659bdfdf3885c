#pragma once

#include <cstdint>

namespace mcidwex {

// The error sites of the Linux command line share one segment (its messages show no address).
inline constexpr std::uint16_t kLinuxSegment = 0x0210;

}  // namespace mcidwex
