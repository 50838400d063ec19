// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "usb/usb_result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace usb {

// The bounds of one transfer as the printer logic states them: how long the device may go
// without moving any data, and how long the whole transfer may take. A platform whose transfers
// take a single time-out says how it maps the two (see LibusbPlatform).
struct TransferTimeouts {
    std::chrono::milliseconds noData{0};
    std::chrono::milliseconds completion{0};
};

// Transfer type of an endpoint, as coded in bmAttributes.
enum class TransferType : std::uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

enum class EndpointDirection : std::uint8_t { Out, In };

struct EndpointProperties {
    std::uint8_t address = 0;
    TransferType type = TransferType::Control;
    EndpointDirection direction = EndpointDirection::Out;
};

// Setup of a control transfer on the default pipe.
struct ControlSetup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

// What enumeration tells about a device. `location` is the 32-bit number of the USB attachment
// point: the same while the device stays on the same port, different between ports.
struct DeviceDescription {
    std::uint16_t vendorID = 0;
    std::uint16_t productID = 0;
    std::uint32_t location = 0;
};

// A printer-class interface as the device describes it (not opened).
struct InterfaceRef {
    std::uint8_t number = 0;
    std::uint8_t alternateSetting = 0;
};

// An interface opened exclusively. Destroying the object closes it and releases every handle it
// holds. It must not outlive the platform that opened it.
class UsbInterface {
public:
    virtual ~UsbInterface() = default;

    virtual std::uint8_t interfaceNumber() const = 0;

    // Class or vendor control transfer from device to host on the default pipe, into `data`
    // (at least `setup.length` bytes); gives the number of bytes read.
    virtual UsbResult<std::size_t> controlIn(const ControlSetup& setup, std::uint8_t* data,
                                             TransferTimeouts timeouts) = 0;

    // The interface's endpoints are numbered 1 to the count (the default pipe is not counted).
    virtual UsbResult<std::uint8_t> endpointCount() = 0;
    virtual UsbResult<EndpointProperties> endpointProperties(std::uint8_t pipe) = 0;

    // Bulk OUT transfer of `length` bytes on endpoint `pipe` (1 to count). Success means that the
    // USB stack accepted every byte.
    virtual UsbResult<void> bulkOut(std::uint8_t pipe, const std::uint8_t* data, std::size_t length,
                                    TransferTimeouts timeouts) = 0;
};

// A device found by enumeration. It must not outlive the platform that found it.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    // Vendor, product and location; a failure means that the device gives no usable handle.
    virtual UsbResult<DeviceDescription> describe() = 0;

    // Interfaces of class 7 (printer), any subclass, protocol and alternate setting, in the
    // device's order.
    virtual UsbResult<std::vector<InterfaceRef>> printerInterfaces() = 0;

    // Opens the interface exclusively. A success that gives no interface means that the platform
    // gave no usable handle.
    virtual UsbResult<std::unique_ptr<UsbInterface>> openInterface(const InterfaceRef& ref) = 0;
};

// The seven USB operations the printer logic needs, behind one seam: enumeration here, the
// others on the device and interface objects it hands out. A failure carries the platform's own
// code.
class UsbPlatform {
public:
    virtual ~UsbPlatform() = default;

    // Every attached USB device, in the platform's order.
    virtual UsbResult<std::vector<std::unique_ptr<UsbDevice>>> enumerate() = 0;
};

}  // namespace usb
