#include "linux_cli/control_bytes.h"

namespace mcidwex {

std::string with_control_bytes_replaced(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return shown;
}

}  // namespace mcidwex
