// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/usb_printers.h"

#include "usb/usb_result.h"

#include <algorithm>
#include <array>

namespace usb {

namespace {

// USB printer class requests: device to host, class, recipient interface.
constexpr std::uint8_t kClassInterfaceIn = 0xA1;
constexpr std::uint8_t kGetDeviceID = 0;
constexpr std::uint8_t kGetPortStatus = 1;

std::chrono::milliseconds scale(std::chrono::milliseconds value, double factor) {
    // The cast drops the fraction: 1500 ms scaled by 0.001 is 1 ms, and a small enough factor
    // gives 0.
    return std::chrono::milliseconds(static_cast<std::int64_t>(value.count() * factor));
}

TransferTimeouts scale(TransferTimeouts timeouts, double factor) {
    return {scale(timeouts.noData, factor), scale(timeouts.completion, factor)};
}

}  // namespace

QString printerName() {
    return QStringLiteral("MUNBYN RealWriter 130B");
}

UsbTimeouts UsbTimeouts::scaled(double factor) const {
    return {scale(deviceID, factor), scale(portStatus, factor), scale(bulkOut, factor),
            scale(deselectedPoll, factor)};
}

UsbPrinters::UsbPrinters(UsbPlatform& platform, UsbTimeouts timeouts, Clock& clock)
    : platform_(platform), timeouts_(timeouts), clock_(clock) {}

// A capacity of 0 gives an empty list, not a failure. The IDs are the location numbers, which
// openPrinterInterface later compares with a fresh enumeration.
UsbResult<std::vector<std::uint32_t>> UsbPrinters::findPrinters(std::size_t capacity) {
    auto devices = platform_.enumerate();
    if (!devices) {
        return devices.failure();
    }
    std::vector<std::uint32_t> printerIDs;
    for (const auto& device : *devices) {
        const auto description = device->describe();
        // A device that cannot be described is passed over, so it does not hide the printers after
        // it.
        if (!description) {
            continue;
        }
        if (description->vendorID == kPrinterVendorID &&
            description->productID == kPrinterProductID && printerIDs.size() < capacity) {
            printerIDs.push_back(description->location);
        }
    }
    return printerIDs;
}

// Enumerates again on every call, so a printer unplugged since it was listed gives kNoDevice. The
// enumerated devices are released on return, while the opened interface lives on with the caller.
UsbResult<std::unique_ptr<UsbInterface>> UsbPrinters::openPrinterInterface(
    std::uint32_t printerId) {
    auto devices = platform_.enumerate();
    if (!devices) {
        return devices.failure();
    }
    // Points into `devices`, which owns the object, so it is valid only while that list exists.
    UsbDevice* printer = nullptr;
    for (const auto& device : *devices) {
        const auto description = device->describe();
        if (description && description->vendorID == kPrinterVendorID &&
            description->productID == kPrinterProductID && description->location == printerId) {
            printer = device.get();
            break;
        }
    }
    if (!printer) {
        return UsbFailure{kNoDevice};
    }

    const auto interfaces = printer->printerInterfaces();
    if (!interfaces) {
        return interfaces.failure();
    }
    if (interfaces->empty()) {
        return UsbFailure{kNotFound};
    }
    auto opened = printer->openInterface(interfaces->front());
    if (!opened) {
        return opened.failure();
    }
    // Turning an empty handle into a failure here is what lets the callers dereference the result
    // twice without a test.
    if (!*opened) {
        return UsbFailure{kUnsupported};
    }
    // Moved out, as a unique_ptr cannot be copied; `opened` therefore must not be const.
    return opened;
}

UsbResult<QByteArray> UsbPrinters::readDeviceID(std::uint32_t printerId, std::size_t capacity) {
    // Refused before anything is opened; further down, capacity - 1 would wrap round to a huge
    // length.
    if (capacity == 0) {
        return UsbFailure{kBadArgument};
    }
    const auto opened = openPrinterInterface(printerId);
    if (!opened) {
        return opened.failure();
    }
    UsbInterface& printerInterface = **opened;

    // The interface goes in the high byte of the index, alternate setting 0 in the low byte.
    const ControlSetup setup{kClassInterfaceIn, kGetDeviceID, 0,
                             static_cast<std::uint16_t>(printerInterface.interfaceNumber() << 8),
                             static_cast<std::uint16_t>(kDeviceIDCapacity)};
    std::array<std::uint8_t, kDeviceIDCapacity> scratch{};
    const auto transferred = printerInterface.controlIn(setup, scratch.data(), timeouts_.deviceID);
    if (!transferred) {
        return transferred.failure();
    }
    // Two length bytes and at least one of text are required, which also keeps the subtraction of
    // 2 from wrapping.
    if (*transferred < 3) {
        return UsbFailure{kUnderrun};
    }
    // The first two bytes are the device's own length field, which is not used.
    const std::size_t length = std::min(*transferred - 2, capacity - 1);
    // With 76 bytes transferred and a capacity of 10, the text length is min(74, 9) = 9.
    const auto* text = reinterpret_cast<const char*>(scratch.data() + 2);
    const auto end = std::find(text, text + length, '\0');
    return QByteArray(text, end - text);
}

// Here the index is the plain interface number, not shifted into the high byte as for the device
// ID. The caller keeps ownership of the interface, so one opening can serve several reads.
UsbResult<std::uint8_t> UsbPrinters::readPortStatus(UsbInterface& printerInterface) {
    const ControlSetup setup{kClassInterfaceIn, kGetPortStatus, 0,
                             printerInterface.interfaceNumber(), 1};
    std::uint8_t byte = 0;
    const auto transferred = printerInterface.controlIn(setup, &byte, timeouts_.portStatus);
    if (!transferred) {
        return transferred.failure();
    }
    if (*transferred != 1) {
        return UsbFailure{kUnderrun};
    }
    return byte;
}

// The interface stays open during the whole wait and closes when `opened` goes out of scope.
UsbResult<std::uint8_t> UsbPrinters::readPrinterStatus(std::uint32_t printerId) {
    const auto opened = openPrinterInterface(printerId);
    if (!opened) {
        return opened.failure();
    }
    const auto status = readPortStatus(**opened);
    if (!status) {
        return status;
    }
    return waitWhileDeselected(**opened, *status);
}

// Checks the arguments, opens the printer, waits out a busy state, looks for the bulk OUT endpoint
// and then writes chunk by chunk. Every early return before the write loop leaves `started` false
// and `bytesAccepted` at 0, so the caller can tell that no data was handed over.
SendResult UsbPrinters::sendToPrinter(std::uint32_t printerId, const char* bytes,
                                      std::size_t length) {
    SendResult sent;
    // The length limit also keeps the count within the 32 bits of bytesAccepted.
    if (!bytes || length == 0 || length > kMaxStreamLength) {
        sent.result = UsbFailure{kBadArgument};
        return sent;
    }
    const auto opened = openPrinterInterface(printerId);
    if (!opened) {
        sent.result = opened.failure();
        return sent;
    }
    UsbInterface& printerInterface = **opened;

    // A printer that does not answer the status request is sent to all the same.
    if (const auto status = readPortStatus(printerInterface)) {
        const std::int32_t statusCode =
            portStatusCode(waitWhileDeselected(printerInterface, *status));
        // Judged after the wait, so a printer still deselected at the deadline ends as kOffline.
        if (statusCode != kSuccess) {
            sent.result = UsbFailure{statusCode};
            return sent;
        }
    }

    const auto count = printerInterface.endpointCount();
    if (!count) {
        sent.result = count.failure();
        return sent;
    }
    // Endpoints are numbered from 1, so 0 stands for none found and also ends the search at the
    // first match.
    std::uint8_t pipe = 0;
    // A wider counter than the count itself: an interface may report up to 255 endpoints.
    for (unsigned candidate = 1; candidate <= *count && pipe == 0; ++candidate) {
        // An endpoint whose properties cannot be read is skipped, and the search goes on.
        const auto properties = printerInterface.endpointProperties(std::uint8_t(candidate));
        if (properties && properties->type == TransferType::Bulk &&
            properties->direction == EndpointDirection::Out) {
            pipe = std::uint8_t(candidate);
        }
    }
    if (pipe == 0) {
        sent.result = UsbFailure{kNotFound};
        return sent;
    }

    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes);
    // A stream of 40,000 bytes goes out as 16,384, 16,384 and 7,232 bytes.
    while (sent.bytesAccepted < length) {
        const std::size_t chunk = std::min(length - sent.bytesAccepted, kChunkSize);
        // Set before the transfer, so a first chunk that fails still reports started = true with
        // bytesAccepted = 0.
        sent.started = true;
        sent.result =
            printerInterface.bulkOut(pipe, data + sent.bytesAccepted, chunk, timeouts_.bulkOut);
        // The failed chunk is not counted, even if the device took part of it.
        if (!sent.result) {
            return sent;
        }
        sent.bytesAccepted += static_cast<std::uint32_t>(chunk);
    }
    return sent;
}

std::uint8_t UsbPrinters::waitWhileDeselected(UsbInterface& printerInterface, std::uint8_t status) {
    const auto deselected = [](std::uint8_t byte) {
        // Only 0x08 passes among these three bits: 0x18 is selected, 0x28 is out of paper and 0x00
        // reports an error, and none of those is worth waiting for.
        return (byte & (kStatusPaperEmpty | kStatusSelect | kStatusNotError)) == kStatusNotError;
    };
    // With the default time-outs the wait is 5,000 ms, polled every 100 ms. The deadline is tested
    // before each sleep, so the last sleep and status read can run past it.
    const auto deadline = clock_.steadyNow() + timeouts_.bulkOut.completion;
    while (deselected(status) && clock_.steadyNow() < deadline) {
        clock_.sleepUntil(clock_.steadyNow() + timeouts_.deselectedPoll);
        const auto again = readPortStatus(printerInterface);
        if (!again) {
            break;
        }
        status = *again;
    }
    return status;
}

// Opens each printer once for its identity and, if that worked, again for its status; the first
// interface is closed by then, as opening is exclusive. Waits for deselected printers add up,
// since they are handled one after another.
UsbResult<QList<PrinterInfo>> UsbPrinters::listPrinters() {
    const auto printerIDs = findPrinters(kMaxListedPrinters);
    if (!printerIDs) {
        return printerIDs.failure();
    }
    QList<PrinterInfo> printers;
    for (const std::uint32_t printerId : *printerIDs) {
        const auto identity = readDeviceID(printerId);

        // Stays at success when the status is not read, which leaves `issue` empty; a failed
        // identity read is reported through `error` instead.
        std::int32_t statusCode = kSuccess;
        if (identity) {
            if (const auto status = readPrinterStatus(printerId)) {
                statusCode = portStatusCode(*status);
            }
        }

        PrinterInfo info;
        info.id = QString::number(printerId);
        info.name = printerName();
        info.accessible = identity.ok();
        info.issue = usbMessage(statusCode);
        if (identity) {
            info.identity = QString::fromUtf8(*identity);
        } else {
            info.error = QStringLiteral("Accès USB impossible (%1).").arg(identity.code());
        }
        printers.append(info);
    }
    return printers;
}

}  // namespace usb
