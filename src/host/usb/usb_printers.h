// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clock/clock.h"
#include "usb/usb_platform.h"
#include "usb/usb_result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace usb {

// The one printer model the program drives.
inline constexpr std::uint16_t kPrinterVendorID = 0x5958;
inline constexpr std::uint16_t kPrinterProductID = 0x0130;
QString printerName();  // "MUNBYN RealWriter 130B"

inline constexpr std::size_t kChunkSize = 16384;
inline constexpr std::size_t kMaxStreamLength = 8388608;
inline constexpr std::size_t kMaxListedPrinters = 32;
inline constexpr std::size_t kDeviceIDCapacity = 1024;

// Time-outs of the printer's transfers. Tests shorten them; scaled() keeps their proportions.
struct UsbTimeouts {
    TransferTimeouts deviceID{std::chrono::milliseconds(1500), std::chrono::milliseconds(2000)};
    TransferTimeouts portStatus{std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)};
    TransferTimeouts bulkOut{std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)};
    // A printer that drops Select while it prints is asked again at this interval, for at most
    // one chunk's completion time-out, before a stream is sent to it or its status is listed.
    std::chrono::milliseconds deselectedPoll{100};

    UsbTimeouts scaled(double factor) const;
};

// One entry of the printer list, with the six values of a printer map of the printer channel.
// The application reads the same map as its LocalPrinter. The two stay separate types: this
// layer speaks for the USB stack and must not depend on the application's library.
struct PrinterInfo {
    QString id;  // the printer ID in decimal
    QString name;
    bool accessible = false;
    QString issue;
    QString identity;
    QString error;

    friend bool operator==(const PrinterInfo&, const PrinterInfo&) = default;
};

// What sendToPrinter did: its outcome, and how far the stream got on every path.
struct SendResult {
    UsbResult<void> result;           // success when every byte was accepted
    std::uint32_t bytesAccepted = 0;  // the whole chunks that the USB stack accepted
    bool started = false;             // the first chunk was handed over, whatever became of it
};

// Discovery, status and printing for the MUNBYN RealWriter 130B over a USB platform. Every
// operation is synchronous, gives a UsbResult (usb_result.h) and may block for as long as the
// device takes, up to the time-outs; all of them are meant to run on one serial worker thread. No
// interface stays open between operations: each one opens what it needs and closes it again, on
// every path.
class UsbPrinters {
public:
    // The clock times the wait for a busy printer, on its monotonic time; the wait sleeps the
    // calling thread (the worker) on it.
    explicit UsbPrinters(UsbPlatform& platform, UsbTimeouts timeouts = {},
                         Clock& clock = Clock::system());

    // IDs of at most `capacity` attached printers, in enumeration order. Fails only when the
    // enumeration itself fails.
    UsbResult<std::vector<std::uint32_t>> findPrinters(std::size_t capacity);

    // Opens the first printer-class interface of the printer exclusively; a success always gives
    // an interface. The caller closes it by destroying it.
    UsbResult<std::unique_ptr<UsbInterface>> openPrinterInterface(std::uint32_t printerId);

    // GET_DEVICE_ID: the identification text up to its first zero byte, cut to capacity − 1
    // bytes (what a buffer of `capacity` bytes holds with its terminating zero). A capacity of 0
    // is a bad argument.
    UsbResult<QByteArray> readDeviceID(std::uint32_t printerId,
                                       std::size_t capacity = kDeviceIDCapacity);

    // GET_PORT_STATUS on an interface that is already open: the status byte.
    UsbResult<std::uint8_t> readPortStatus(UsbInterface& printerInterface);

    // Opens the printer, reads its port status (waiting while it drops Select, as before a
    // send) and closes it.
    UsbResult<std::uint8_t> readPrinterStatus(std::uint32_t printerId);

    // Writes the stream in chunks of 16,384 bytes.
    SendResult sendToPrinter(std::uint32_t printerId, const char* bytes, std::size_t length);

    // The printer list behind the channel's "printers": the enumeration's failure, or one entry
    // per printer found (at most 32).
    UsbResult<QList<PrinterInfo>> listPrinters();

private:
    // Re-reads the port status while it shows Select clear with no paper or error problem (a
    // printer still busy with the label before), up to the bulk completion time-out. Gives the
    // last status read; a failed read ends the wait and keeps the status before it.
    std::uint8_t waitWhileDeselected(UsbInterface& printerInterface, std::uint8_t status);

    UsbPlatform& platform_;
    UsbTimeouts timeouts_;
    Clock& clock_;
};

}  // namespace usb
