#pragma once

#include <QString>
#include <cstdint>

namespace usb {

// Result codes of the USB layer: 0 is success. The layer produces the codes below itself; any
// other value is the platform's own code for a failed USB call (libusb's LIBUSB_ERROR_* here),
// passed through unchanged. The last five keep the 32-bit patterns of the matching IOKit codes,
// read as signed numbers, so that every platform shows the same number for the same failure.
inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kPaperEmpty = -70001;
inline constexpr std::int32_t kOffline = -70002;
inline constexpr std::int32_t kPrinterError = -70003;
inline constexpr std::int32_t kBadArgument = static_cast<std::int32_t>(0xE00002C2u);
inline constexpr std::int32_t kNoDevice = static_cast<std::int32_t>(0xE00002C0u);
inline constexpr std::int32_t kNotFound = static_cast<std::int32_t>(0xE00002F0u);
inline constexpr std::int32_t kUnsupported = static_cast<std::int32_t>(0xE00002C7u);
inline constexpr std::int32_t kUnderrun = static_cast<std::int32_t>(0xE00002E7u);

// Bits of the printer-class port status byte; the others are ignored.
inline constexpr std::uint8_t kStatusPaperEmpty = 0x20;
inline constexpr std::uint8_t kStatusSelect = 0x10;
inline constexpr std::uint8_t kStatusNotError = 0x08;

// The result code that a port status byte stands for: paper empty, else offline, else printer
// error, else success — the first test that fires decides.
std::int32_t portStatusCode(std::uint8_t status);

// The French message for a result code; the empty text for success.
QString usbMessage(std::int32_t code);

}  // namespace usb
