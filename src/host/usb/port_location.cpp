// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/port_location.h"

namespace usb {

// Packs the bus, the root port and up to four hub ports into fixed bit fields, or hashes the hub
// ports when they do not fit.
std::uint32_t locationFromPortPath(std::uint8_t bus, std::span<const std::uint8_t> ports) {
    std::uint32_t location = std::uint32_t{bus} << 24;
    if (ports.empty()) {
        return location;
    }
    location |= std::uint32_t{ports[0]} << 16;
    const auto below = ports.subspan(1);

    bool fits = below.size() <= 4;
    for (const std::uint8_t port : below) {
        fits = fits && port >= 1 && port <= 15;
    }
    if (fits) {
        int shift = 12;
        // Ports 3 then 4 add 0x3000 and 0x0400; a fourth port lands at shift 0, the last digit
        // available.
        for (const std::uint8_t port : below) {
            location |= std::uint32_t{port} << shift;
            shift -= 4;
        }
        return location;
    }

    // FNV-1a over the ports below the root hub, folded into 12 bits.
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t port : below) {
        hash = (hash ^ port) * 16777619u;
    }
    std::uint32_t low = (hash ^ (hash >> 12) ^ (hash >> 24)) & 0x0FFFu;
    // A hash of 0x120 becomes 0x121; left at 0x000, it would equal the number of a device directly
    // on the root port.
    if ((low & 0xFu) == 0) {
        low |= 0x1u;
    }
    return location | low;
}

}  // namespace usb
