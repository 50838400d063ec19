// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>

namespace usb {

// The 32-bit printer ID of a device, built from its bus number and its port path (the port on
// the root hub first, then the port on each hub below it), in the spirit of a USB location ID:
//
//   bits 31–24  bus number
//   bits 23–16  port on the root hub
//   bits 15–0   the ports on the hubs below, one 4-bit digit each from the top (1–15),
//               0 after the last one
//
// For example bus 1, ports 2 → 3 gives 0x01023000. The number depends only on where the device
// is plugged in — not on the address the bus gives it — so it stays the same across rescans and
// re-plugging into the same port, and two different ports give two different numbers.
//
// A path that does not fit (more than four hubs below the root hub, or a hub port above 15) keeps
// bits 31–16 and puts a hash of the remaining ports in bits 11–0 with a non-zero last digit and
// bits 15–12 zero; no path that fits has a zero digit followed by a non-zero one, so the two
// forms never meet. Two paths that do not fit may share a number, which needs two printers on
// such paths under the same root port.
std::uint32_t locationFromPortPath(std::uint8_t bus, std::span<const std::uint8_t> ports);

}  // namespace usb
