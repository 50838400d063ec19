// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <optional>
#include <utility>

namespace usb {

// Result codes of the USB layer: 0 is success. The layer produces the codes below itself; any
// other value is the platform's own code for a failed USB call (libusb's LIBUSB_ERROR_* here),
// passed through unchanged. The last five keep the 32-bit patterns of the matching IOKit codes,
// read as signed numbers, so that every platform shows the same number for the same failure.
// The numbers are what a person sees in a message ("Accès USB impossible (-6).").
inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kPaperEmpty = -70001;
inline constexpr std::int32_t kOffline = -70002;
inline constexpr std::int32_t kPrinterError = -70003;
// The printer stopped taking data in the middle of a transfer.
inline constexpr std::int32_t kTimedOut = -7;
inline constexpr std::int32_t kBadArgument = static_cast<std::int32_t>(0xE00002C2u);
inline constexpr std::int32_t kNoDevice = static_cast<std::int32_t>(0xE00002C0u);
inline constexpr std::int32_t kNotFound = static_cast<std::int32_t>(0xE00002F0u);
inline constexpr std::int32_t kUnsupported = static_cast<std::int32_t>(0xE00002C7u);
inline constexpr std::int32_t kUnderrun = static_cast<std::int32_t>(0xE00002E7u);

// A failed USB operation: its result code, never kSuccess.
struct UsbFailure {
    std::int32_t code;
};

// What a USB operation gives: a value, or the result code of its failure. Built from the value
// for a success and from a UsbFailure for a failure (`return UsbFailure{kNoDevice};`); a failure
// is passed on with `return result.failure();`.
template <typename T>
class [[nodiscard]] UsbResult {
public:
    UsbResult(T value) : value_(std::move(value)) {}
    UsbResult(UsbFailure failure) : code_(failure.code) { Q_ASSERT(code_ != kSuccess); }

    bool ok() const { return code_ == kSuccess; }
    explicit operator bool() const { return ok(); }
    // kSuccess, or the failure's code.
    std::int32_t code() const { return code_; }
    UsbFailure failure() const { return {code_}; }

    // The value; only on success.
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    std::int32_t code_ = kSuccess;
    std::optional<T> value_;
};

// An operation that gives nothing but its outcome; default-constructed it is a success.
template <>
class [[nodiscard]] UsbResult<void> {
public:
    UsbResult() = default;
    UsbResult(UsbFailure failure) : code_(failure.code) { Q_ASSERT(code_ != kSuccess); }

    bool ok() const { return code_ == kSuccess; }
    explicit operator bool() const { return ok(); }
    std::int32_t code() const { return code_; }
    UsbFailure failure() const { return {code_}; }

private:
    std::int32_t code_ = kSuccess;
};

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
