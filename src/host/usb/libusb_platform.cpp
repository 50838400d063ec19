// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/libusb_platform.h"

#include "logging/categories.h"
#include "usb/port_location.h"

#include <libusb.h>

#include <algorithm>
#include <array>

namespace usb {

namespace {

// Reaches USB printers through libusb in three steps: the platform lists devices, a device
// describes itself and names its printer interfaces, and opening one yields a claimed interface
// for transfers. Each object owns the libusb resource it wraps and gives it back in its
// destructor. Negative libusb results become failures at the call that produced them. The context
// is created on the first enumeration and shared by everything handed out.
constexpr std::uint8_t kPrinterClass = 7;

// libusb's negative results are its LIBUSB_ERROR_* codes.
UsbFailure libusbFailure(int result) {
    return {static_cast<std::int32_t>(result)};
}

// libusb reads a time-out of 0 as "no time-out": never pass it.
unsigned int libusbTimeout(TransferTimeouts timeouts) {
    // A completion time-out of 5000 ms passes unchanged, 0 or a negative one becomes 1 ms, and the
    // upper bound keeps the value within a signed 32-bit integer.
    const auto ms = timeouts.completion.count();
    return static_cast<unsigned int>(std::clamp<decltype(ms)>(ms, 1, 0x7FFFFFFF));
}

// Owns an open handle with its interface already claimed; openInterface() hands over both, and the
// destructor gives both back.
class LibusbInterface : public UsbInterface {
public:
    LibusbInterface(libusb_device_handle* handle, InterfaceRef ref) : handle_(handle), ref_(ref) {}

    ~LibusbInterface() override {
        // With automatic detach on, releasing also gives the interface back to its kernel driver.
        libusb_release_interface(handle_, ref_.number);
        // Closed last, because releasing the interface needs the open handle.
        libusb_close(handle_);
    }

    std::uint8_t interfaceNumber() const override { return ref_.number; }

    // The buffer must hold setup.length bytes. The result is the number of bytes the device sent,
    // which may be smaller.
    UsbResult<std::size_t> controlIn(const ControlSetup& setup, std::uint8_t* data,
                                     TransferTimeouts timeouts) override {
        const int result =
            libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value,
                                    setup.index, data, setup.length, libusbTimeout(timeouts));
        if (result < 0) {
            return libusbFailure(result);
        }
        return static_cast<std::size_t>(result);
    }

    UsbResult<std::uint8_t> endpointCount() override {
        const UsbResult<void> loaded = loadEndpoints();
        if (!loaded) {
            return loaded.failure();
        }
        return static_cast<std::uint8_t>(endpoints_.size());
    }

    UsbResult<EndpointProperties> endpointProperties(std::uint8_t pipe) override {
        const UsbResult<void> loaded = loadEndpoints();
        if (!loaded) {
            return loaded.failure();
        }
        // Pipes count from 1 in descriptor order and are not endpoint addresses: with two
        // endpoints, 1 and 2 are valid, while 0 and 3 fail.
        if (pipe < 1 || pipe > endpoints_.size()) {
            return libusbFailure(LIBUSB_ERROR_NOT_FOUND);
        }
        return endpoints_[pipe - 1];
    }

    UsbResult<void> bulkOut(std::uint8_t pipe, const std::uint8_t* data, std::size_t length,
                            TransferTimeouts timeouts) override {
        const UsbResult<void> loaded = loadEndpoints();
        if (!loaded) {
            return loaded;
        }
        // The length limit keeps the cast to libusb's int parameter from overflowing.
        if (pipe < 1 || pipe > endpoints_.size() || length > 0x7FFFFFFF) {
            return libusbFailure(LIBUSB_ERROR_INVALID_PARAM);
        }
        int accepted = 0;
        // libusb does not write into an OUT buffer; its signature is merely not const.
        const int result = libusb_bulk_transfer(
            handle_, endpoints_[pipe - 1].address, const_cast<std::uint8_t*>(data),
            static_cast<int>(length), &accepted, libusbTimeout(timeouts));
        qCDebug(lcUsb) << "bulk out of" << length << "bytes:" << libusb_error_name(result)
                       << accepted;
        // A transfer that times out may already have moved some bytes. That count appears only in
        // the log; the caller receives just the error code.
        if (result < 0) {
            return libusbFailure(result);
        }
        // A transfer that ends without taking every byte did not deliver the chunk.
        if (static_cast<std::size_t>(accepted) != length) {
            return libusbFailure(LIBUSB_ERROR_IO);
        }
        return {};
    }

private:
    // The endpoints of the claimed alternate setting, read once from the active configuration.
    UsbResult<void> loadEndpoints() {
        // Set only after a successful read, so a failed one is tried again at the next call. A
        // setting without endpoints also counts as loaded, with a count of 0.
        if (loaded_) {
            return {};
        }
        libusb_config_descriptor* config = nullptr;
        const int result = libusb_get_active_config_descriptor(libusb_get_device(handle_), &config);
        if (result < 0) {
            return libusbFailure(result);
        }
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& iface = config->interface[i];
            for (int a = 0; a < iface.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = iface.altsetting[a];
                // Alternate settings of one interface share its number but may have different
                // endpoints, so both numbers must match or the pipe numbers would shift.
                if (alt.bInterfaceNumber != ref_.number ||
                    alt.bAlternateSetting != ref_.alternateSetting) {
                    continue;
                }
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                    // The low two bits of bmAttributes are the transfer type, 2 being bulk, so the
                    // cast relies on TransferType using USB's own values. The top bit of the
                    // address is the direction: 0x81 is In, 0x01 is Out.
                    endpoints_.push_back(
                        {ep.bEndpointAddress, static_cast<TransferType>(ep.bmAttributes & 0x03),
                         (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? EndpointDirection::In
                                                                    : EndpointDirection::Out});
                }
            }
        }
        // The endpoints were copied by value, so nothing points into the descriptor once it is
        // freed.
        libusb_free_config_descriptor(config);
        loaded_ = true;
        return {};
    }

    libusb_device_handle* handle_;
    InterfaceRef ref_;
    bool loaded_ = false;
    std::vector<EndpointProperties> endpoints_;
};

// Holds its own reference to the libusb device, which keeps the pointer valid after the
// enumeration list is freed. Copying is disabled because a copy would drop that reference twice.
class LibusbDevice : public UsbDevice {
public:
    explicit LibusbDevice(libusb_device* device) : device_(libusb_ref_device(device)) {}
    ~LibusbDevice() override { libusb_unref_device(device_); }
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    // Reads the descriptor and the port path without opening the device, so it needs no access
    // rights to it.
    UsbResult<DeviceDescription> describe() override {
        libusb_device_descriptor descriptor{};
        const int result = libusb_get_device_descriptor(device_, &descriptor);
        if (result < 0) {
            return libusbFailure(result);
        }
        // libusb gives at most 7 ports: the depth limit of USB.
        std::array<std::uint8_t, 7> ports{};
        // The result is the number of ports filled in. A root hub has none, and its location then
        // carries the bus number alone.
        const int depth = libusb_get_port_numbers(device_, ports.data(), ports.size());
        if (depth < 0) {
            return libusbFailure(depth);
        }
        return DeviceDescription{
            descriptor.idVendor, descriptor.idProduct,
            locationFromPortPath(
                libusb_get_bus_number(device_),
                std::span<const std::uint8_t>(ports.data(), static_cast<std::size_t>(depth)))};
    }

    // Adds one entry per alternate setting of the printer class, so an interface with two such
    // settings appears twice under the same number. The class is read from the interface because a
    // device may combine several functions.
    UsbResult<std::vector<InterfaceRef>> printerInterfaces() override {
        libusb_config_descriptor* config = nullptr;
        const int result = libusb_get_active_config_descriptor(device_, &config);
        if (result < 0) {
            return libusbFailure(result);
        }
        std::vector<InterfaceRef> interfaces;
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& iface = config->interface[i];
            for (int a = 0; a < iface.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = iface.altsetting[a];
                if (alt.bInterfaceClass == kPrinterClass) {
                    interfaces.push_back({alt.bInterfaceNumber, alt.bAlternateSetting});
                }
            }
        }
        libusb_free_config_descriptor(config);
        return interfaces;
    }

    // Opens, claims, then selects the alternate setting. Each failure undoes the steps already
    // taken, so no handle or claim is left behind.
    UsbResult<std::unique_ptr<UsbInterface>> openInterface(const InterfaceRef& ref) override {
        libusb_device_handle* handle = nullptr;
        const int openResult = libusb_open(device_, &handle);
        qCDebug(lcUsb) << "open:" << libusb_error_name(openResult);
        if (openResult < 0) {
            return libusbFailure(openResult);
        }
        // Not supported where no kernel driver can hold the interface; the claim is then enough.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        const int claimResult = libusb_claim_interface(handle, ref.number);
        qCDebug(lcUsb) << "claim of interface" << int(ref.number) << ":"
                       << libusb_error_name(claimResult);
        if (claimResult < 0) {
            libusb_close(handle);
            return libusbFailure(claimResult);
        }
        // Comes after the claim, which libusb requires before a setting can be changed. For
        // setting 0 no request is sent.
        if (ref.alternateSetting != 0) {
            const int altResult =
                libusb_set_interface_alt_setting(handle, ref.number, ref.alternateSetting);
            if (altResult < 0) {
                libusb_release_interface(handle, ref.number);
                libusb_close(handle);
                return libusbFailure(altResult);
            }
        }
        // From here the interface object owns the handle and the claim.
        return std::unique_ptr<UsbInterface>(std::make_unique<LibusbInterface>(handle, ref));
    }

private:
    libusb_device* device_;
};

}  // namespace

// libusb starts with the first enumeration, on the worker that does all the USB work, not
// while the program opens its window.
LibusbPlatform::LibusbPlatform() = default;

LibusbPlatform::~LibusbPlatform() {
    if (context_) {
        libusb_exit(context_);
    }
}

UsbResult<std::vector<std::unique_ptr<UsbDevice>>> LibusbPlatform::enumerate() {
    // Marked before the attempt, so libusb is initialised at most once; a failure is kept in
    // initResult_ and returned by every later call.
    if (!initialised_) {
        initialised_ = true;
        initResult_ = libusb_init(&context_);
        if (initResult_ < 0) {
            context_ = nullptr;
        }
    }
    if (!context_) {
        return libusbFailure(initResult_);
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) {
        return libusbFailure(static_cast<int>(count));
    }
    std::vector<std::unique_ptr<UsbDevice>> devices;
    devices.reserve(static_cast<std::size_t>(count));
    // Wraps every device on the list, printer or not; printerInterfaces() tells them apart.
    for (ssize_t i = 0; i < count; ++i) {
        devices.push_back(std::make_unique<LibusbDevice>(list[i]));
    }
    // Each device object holds its own reference.
    libusb_free_device_list(list, 1);
    return devices;
}

}  // namespace usb
