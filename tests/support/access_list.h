#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace mcidwex::testing {

// An access list (system.posix_acl_access, in the kernel's format) that gives `reader` read
// access beside the owner's read and write: what a file needs to show that its list is kept.
inline std::string access_list_for(uid_t reader) {
    const auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        std::string bytes(8, '\0');
        std::memcpy(bytes.data(), &tag, 2);
        std::memcpy(bytes.data() + 2, &perm, 2);
        std::memcpy(bytes.data() + 4, &id, 4);
        return bytes;
    };
    const std::uint32_t version = 2;
    std::string list(reinterpret_cast<const char*>(&version), 4);
    list += entry(0x01, 6, ~0u) + entry(0x02, 4, static_cast<std::uint32_t>(reader)) +
            entry(0x04, 4, ~0u) + entry(0x10, 4, ~0u) + entry(0x20, 0, ~0u);
    return list;
}

}  // namespace mcidwex::testing
