#include "usb/usb_printers.h"

#include "usb/usb_result.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace usb {

namespace {

// USB printer class requests: device to host, class, recipient interface.
constexpr std::uint8_t kClassInterfaceIn = 0xA1;
constexpr std::uint8_t kGetDeviceID = 0;
constexpr std::uint8_t kGetPortStatus = 1;

std::chrono::milliseconds scale(std::chrono::milliseconds value, double factor) {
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

std::int32_t UsbPrinters::findPrinters(std::size_t capacity,
                                       std::vector<std::uint32_t>& printerIDs) {
    printerIDs.clear();
    std::vector<std::unique_ptr<UsbDevice>> devices;
    const std::int32_t result = platform_.enumerate(devices);
    if (result != kSuccess) {
        return result;
    }
    for (const auto& device : devices) {
        DeviceDescription description;
        if (device->describe(description) != kSuccess) {
            continue;
        }
        if (description.vendorID == kPrinterVendorID &&
            description.productID == kPrinterProductID && printerIDs.size() < capacity) {
            printerIDs.push_back(description.location);
        }
    }
    return kSuccess;
}

std::int32_t UsbPrinters::openPrinterInterface(std::uint32_t printerID,
                                               std::unique_ptr<UsbInterface>& opened) {
    opened.reset();
    std::vector<std::unique_ptr<UsbDevice>> devices;
    const std::int32_t enumerated = platform_.enumerate(devices);
    if (enumerated != kSuccess) {
        return enumerated;
    }
    UsbDevice* printer = nullptr;
    for (const auto& device : devices) {
        DeviceDescription description;
        if (device->describe(description) == kSuccess && description.vendorID == kPrinterVendorID &&
            description.productID == kPrinterProductID && description.location == printerID) {
            printer = device.get();
            break;
        }
    }
    if (!printer) {
        return kNoDevice;
    }

    std::vector<InterfaceRef> interfaces;
    const std::int32_t searched = printer->printerInterfaces(interfaces);
    if (searched != kSuccess) {
        return searched;
    }
    if (interfaces.empty()) {
        return kNotFound;
    }
    std::unique_ptr<UsbInterface> candidate;
    const std::int32_t result = printer->openInterface(interfaces.front(), candidate);
    if (result != kSuccess) {
        return result;
    }
    if (!candidate) {
        return kUnsupported;
    }
    opened = std::move(candidate);
    return kSuccess;
}

std::int32_t UsbPrinters::readDeviceID(std::uint32_t printerID, char* buffer,
                                       std::size_t capacity) {
    if (!buffer || capacity == 0) {
        return kBadArgument;
    }
    buffer[0] = '\0';
    std::unique_ptr<UsbInterface> opened;
    const std::int32_t openResult = openPrinterInterface(printerID, opened);
    if (openResult != kSuccess) {
        return openResult;
    }

    // The interface goes in the high byte of the index, alternate setting 0 in the low byte.
    const ControlSetup setup{kClassInterfaceIn, kGetDeviceID, 0,
                             static_cast<std::uint16_t>(opened->interfaceNumber() << 8),
                             static_cast<std::uint16_t>(kDeviceIDCapacity)};
    std::array<std::uint8_t, kDeviceIDCapacity> scratch{};
    std::size_t transferred = 0;
    const std::int32_t result =
        opened->controlIn(setup, scratch.data(), timeouts_.deviceID, transferred);
    if (result != kSuccess) {
        return result;
    }
    if (transferred < 3) {
        return kUnderrun;
    }
    // The first two bytes are the device's own length field, which is not used.
    const std::size_t length = std::min(transferred - 2, capacity - 1);
    std::memcpy(buffer, scratch.data() + 2, length);
    buffer[length] = '\0';
    return kSuccess;
}

std::int32_t UsbPrinters::readPortStatus(UsbInterface& printerInterface, std::uint8_t& status) {
    const ControlSetup setup{kClassInterfaceIn, kGetPortStatus, 0,
                             printerInterface.interfaceNumber(), 1};
    std::uint8_t byte = 0;
    std::size_t transferred = 0;
    const std::int32_t result =
        printerInterface.controlIn(setup, &byte, timeouts_.portStatus, transferred);
    if (result != kSuccess) {
        return result;
    }
    if (transferred != 1) {
        return kUnderrun;
    }
    status = byte;
    return kSuccess;
}

std::int32_t UsbPrinters::readPrinterStatus(std::uint32_t printerID, std::uint8_t& status) {
    std::unique_ptr<UsbInterface> opened;
    const std::int32_t openResult = openPrinterInterface(printerID, opened);
    if (openResult != kSuccess) {
        return openResult;
    }
    const std::int32_t result = readPortStatus(*opened, status);
    if (result == kSuccess) {
        waitWhileDeselected(*opened, status);
    }
    return result;
}

std::int32_t UsbPrinters::sendToPrinter(std::uint32_t printerID, const char* bytes,
                                        std::size_t length, std::uint32_t& bytesAccepted,
                                        bool& started) {
    bytesAccepted = 0;
    started = false;
    if (!bytes || length == 0 || length > kMaxStreamLength) {
        return kBadArgument;
    }
    std::unique_ptr<UsbInterface> opened;
    const std::int32_t openResult = openPrinterInterface(printerID, opened);
    if (openResult != kSuccess) {
        return openResult;
    }

    // A printer that does not answer the status request is sent to all the same.
    std::uint8_t status = 0;
    if (readPortStatus(*opened, status) == kSuccess) {
        waitWhileDeselected(*opened, status);
        const std::int32_t statusResult = portStatusCode(status);
        if (statusResult != kSuccess) {
            return statusResult;
        }
    }

    std::uint8_t count = 0;
    const std::int32_t counted = opened->endpointCount(count);
    if (counted != kSuccess) {
        return counted;
    }
    std::uint8_t pipe = 0;
    // A wider counter than the count itself: an interface may report up to 255 endpoints.
    for (unsigned candidate = 1; candidate <= count && pipe == 0; ++candidate) {
        EndpointProperties properties;
        if (opened->endpointProperties(std::uint8_t(candidate), properties) == kSuccess &&
            properties.type == TransferType::Bulk &&
            properties.direction == EndpointDirection::Out) {
            pipe = std::uint8_t(candidate);
        }
    }
    if (pipe == 0) {
        return kNotFound;
    }

    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes);
    while (bytesAccepted < length) {
        const std::size_t chunk = std::min(length - bytesAccepted, kChunkSize);
        started = true;
        const std::int32_t result =
            opened->bulkOut(pipe, data + bytesAccepted, chunk, timeouts_.bulkOut);
        if (result != kSuccess) {
            return result;
        }
        bytesAccepted += static_cast<std::uint32_t>(chunk);
    }
    return kSuccess;
}

void UsbPrinters::waitWhileDeselected(UsbInterface& printerInterface, std::uint8_t& status) {
    const auto deselected = [](std::uint8_t byte) {
        return (byte & (kStatusPaperEmpty | kStatusSelect | kStatusNotError)) == kStatusNotError;
    };
    const auto deadline = clock_.steadyNow() + timeouts_.bulkOut.completion;
    while (deselected(status) && clock_.steadyNow() < deadline) {
        clock_.sleepUntil(clock_.steadyNow() + timeouts_.deselectedPoll);
        std::uint8_t again = 0;
        if (readPortStatus(printerInterface, again) != kSuccess) {
            return;
        }
        status = again;
    }
}

std::int32_t UsbPrinters::listPrinters(QList<PrinterInfo>& printers) {
    printers.clear();
    std::vector<std::uint32_t> printerIDs;
    const std::int32_t found = findPrinters(kMaxListedPrinters, printerIDs);
    if (found != kSuccess) {
        return found;
    }
    for (const std::uint32_t printerID : printerIDs) {
        std::array<char, kDeviceIDCapacity> identity{};
        const std::int32_t identityResult =
            readDeviceID(printerID, identity.data(), identity.size());

        std::int32_t statusResult = kSuccess;
        if (identityResult == kSuccess) {
            std::uint8_t status = 0;
            if (readPrinterStatus(printerID, status) == kSuccess) {
                statusResult = portStatusCode(status);
            }
        }

        PrinterInfo info;
        info.id = QString::number(printerID);
        info.name = printerName();
        info.accessible = identityResult == kSuccess;
        info.issue = usbMessage(statusResult);
        const auto end = std::find(identity.begin(), identity.end(), '\0');
        info.identity = QString::fromUtf8(identity.data(), end - identity.begin());
        if (identityResult != kSuccess) {
            info.error = QStringLiteral("Accès USB impossible (%1).").arg(identityResult);
        }
        printers.append(info);
    }
    return kSuccess;
}

}  // namespace usb
