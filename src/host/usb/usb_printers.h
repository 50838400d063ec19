#pragma once

#include "clock/clock.h"
#include "usb/usb_platform.h"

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
struct PrinterInfo {
    QString id;  // the printer ID in decimal
    QString name;
    bool accessible = false;
    QString issue;
    QString identity;
    QString error;

    friend bool operator==(const PrinterInfo&, const PrinterInfo&) = default;
};

// Discovery, status and printing for the MUNBYN RealWriter 130B over a USB platform. Every
// operation is synchronous, returns a result code (usb_result.h) and may block for as long as the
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
    std::int32_t findPrinters(std::size_t capacity, std::vector<std::uint32_t>& printerIDs);

    // Opens the first printer-class interface of the printer exclusively. The caller closes it
    // by destroying `opened`.
    std::int32_t openPrinterInterface(std::uint32_t printerID,
                                      std::unique_ptr<UsbInterface>& opened);

    // GET_DEVICE_ID: on success `buffer` holds the identification text (cut to capacity − 1
    // bytes) and a terminating zero byte.
    std::int32_t readDeviceID(std::uint32_t printerID, char* buffer, std::size_t capacity);

    // GET_PORT_STATUS on an interface that is already open.
    std::int32_t readPortStatus(UsbInterface& printerInterface, std::uint8_t& status);

    // Opens the printer, reads its port status (waiting while it drops Select, as before a
    // send) and closes it.
    std::int32_t readPrinterStatus(std::uint32_t printerID, std::uint8_t& status);

    // Writes the stream in chunks of 16,384 bytes. `bytesAccepted` counts the whole chunks the USB
    // stack accepted; `started` turns true once the first chunk has been handed over, whatever
    // became of it.
    std::int32_t sendToPrinter(std::uint32_t printerID, const char* bytes, std::size_t length,
                               std::uint32_t& bytesAccepted, bool& started);

    // The printer list behind the channel's "printers": the enumeration's failure code, or
    // success and one entry per printer found (at most 32).
    std::int32_t listPrinters(QList<PrinterInfo>& printers);

private:
    // Re-reads the port status while it shows Select clear with no paper or error problem (a
    // printer still busy with the label before), up to the bulk completion time-out. Leaves the
    // last status read in `status`; a failed read ends the wait and keeps the status before it.
    void waitWhileDeselected(UsbInterface& printerInterface, std::uint8_t& status);

    UsbPlatform& platform_;
    UsbTimeouts timeouts_;
    Clock& clock_;
};

}  // namespace usb
