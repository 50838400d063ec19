#include "usb/libusb_platform.h"

#include "logging/categories.h"
#include "usb/port_location.h"

#include <libusb.h>

#include <algorithm>
#include <array>

namespace usb {

namespace {

constexpr std::uint8_t kPrinterClass = 7;

// libusb reads a time-out of 0 as "no time-out": never pass it.
unsigned int libusbTimeout(TransferTimeouts timeouts) {
    const auto ms = timeouts.completion.count();
    return static_cast<unsigned int>(std::clamp<decltype(ms)>(ms, 1, 0x7FFFFFFF));
}

class LibusbInterface : public UsbInterface {
public:
    LibusbInterface(libusb_device_handle* handle, InterfaceRef ref) : handle_(handle), ref_(ref) {}

    ~LibusbInterface() override {
        // With automatic detach on, releasing also gives the interface back to its kernel driver.
        libusb_release_interface(handle_, ref_.number);
        libusb_close(handle_);
    }

    std::uint8_t interfaceNumber() const override { return ref_.number; }

    std::int32_t controlIn(const ControlSetup& setup, std::uint8_t* data, TransferTimeouts timeouts,
                           std::size_t& transferred) override {
        transferred = 0;
        const int result =
            libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value,
                                    setup.index, data, setup.length, libusbTimeout(timeouts));
        if (result < 0) {
            return result;
        }
        transferred = static_cast<std::size_t>(result);
        return LIBUSB_SUCCESS;
    }

    std::int32_t endpointCount(std::uint8_t& count) override {
        count = 0;
        const std::int32_t result = loadEndpoints();
        if (result == LIBUSB_SUCCESS) {
            count = static_cast<std::uint8_t>(endpoints_.size());
        }
        return result;
    }

    std::int32_t endpointProperties(std::uint8_t pipe, EndpointProperties& properties) override {
        const std::int32_t result = loadEndpoints();
        if (result != LIBUSB_SUCCESS) {
            return result;
        }
        if (pipe < 1 || pipe > endpoints_.size()) {
            return LIBUSB_ERROR_NOT_FOUND;
        }
        properties = endpoints_[pipe - 1];
        return LIBUSB_SUCCESS;
    }

    std::int32_t bulkOut(std::uint8_t pipe, const std::uint8_t* data, std::size_t length,
                         TransferTimeouts timeouts) override {
        const std::int32_t found = loadEndpoints();
        if (found != LIBUSB_SUCCESS) {
            return found;
        }
        if (pipe < 1 || pipe > endpoints_.size() || length > 0x7FFFFFFF) {
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        int accepted = 0;
        // libusb does not write into an OUT buffer; its signature is merely not const.
        const int result = libusb_bulk_transfer(
            handle_, endpoints_[pipe - 1].address, const_cast<std::uint8_t*>(data),
            static_cast<int>(length), &accepted, libusbTimeout(timeouts));
        qCDebug(lcUsb) << "bulk out of" << length << "bytes:" << libusb_error_name(result)
                       << accepted;
        if (result < 0) {
            return result;
        }
        // A transfer that ends without taking every byte did not deliver the chunk.
        if (static_cast<std::size_t>(accepted) != length) {
            return LIBUSB_ERROR_IO;
        }
        return LIBUSB_SUCCESS;
    }

private:
    // The endpoints of the claimed alternate setting, read once from the active configuration.
    std::int32_t loadEndpoints() {
        if (loaded_) {
            return LIBUSB_SUCCESS;
        }
        libusb_config_descriptor* config = nullptr;
        const int result = libusb_get_active_config_descriptor(libusb_get_device(handle_), &config);
        if (result < 0) {
            return result;
        }
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& iface = config->interface[i];
            for (int a = 0; a < iface.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = iface.altsetting[a];
                if (alt.bInterfaceNumber != ref_.number ||
                    alt.bAlternateSetting != ref_.alternateSetting) {
                    continue;
                }
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                    endpoints_.push_back(
                        {ep.bEndpointAddress, static_cast<TransferType>(ep.bmAttributes & 0x03),
                         (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? EndpointDirection::In
                                                                    : EndpointDirection::Out});
                }
            }
        }
        libusb_free_config_descriptor(config);
        loaded_ = true;
        return LIBUSB_SUCCESS;
    }

    libusb_device_handle* handle_;
    InterfaceRef ref_;
    bool loaded_ = false;
    std::vector<EndpointProperties> endpoints_;
};

class LibusbDevice : public UsbDevice {
public:
    explicit LibusbDevice(libusb_device* device) : device_(libusb_ref_device(device)) {}
    ~LibusbDevice() override { libusb_unref_device(device_); }
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    std::int32_t describe(DeviceDescription& description) override {
        libusb_device_descriptor descriptor{};
        const int result = libusb_get_device_descriptor(device_, &descriptor);
        if (result < 0) {
            return result;
        }
        // libusb gives at most 7 ports: the depth limit of USB.
        std::array<std::uint8_t, 7> ports{};
        const int depth = libusb_get_port_numbers(device_, ports.data(), ports.size());
        if (depth < 0) {
            return depth;
        }
        description.vendorID = descriptor.idVendor;
        description.productID = descriptor.idProduct;
        description.location = locationFromPortPath(
            libusb_get_bus_number(device_),
            std::span<const std::uint8_t>(ports.data(), static_cast<std::size_t>(depth)));
        return LIBUSB_SUCCESS;
    }

    std::int32_t printerInterfaces(std::vector<InterfaceRef>& interfaces) override {
        interfaces.clear();
        libusb_config_descriptor* config = nullptr;
        const int result = libusb_get_active_config_descriptor(device_, &config);
        if (result < 0) {
            return result;
        }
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
        return LIBUSB_SUCCESS;
    }

    std::int32_t openInterface(const InterfaceRef& ref,
                               std::unique_ptr<UsbInterface>& opened) override {
        opened.reset();
        libusb_device_handle* handle = nullptr;
        const int openResult = libusb_open(device_, &handle);
        qCDebug(lcUsb) << "open:" << libusb_error_name(openResult);
        if (openResult < 0) {
            return openResult;
        }
        // Not supported where no kernel driver can hold the interface; the claim is then enough.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        const int claimResult = libusb_claim_interface(handle, ref.number);
        qCDebug(lcUsb) << "claim of interface" << int(ref.number) << ":"
                       << libusb_error_name(claimResult);
        if (claimResult < 0) {
            libusb_close(handle);
            return claimResult;
        }
        if (ref.alternateSetting != 0) {
            const int altResult =
                libusb_set_interface_alt_setting(handle, ref.number, ref.alternateSetting);
            if (altResult < 0) {
                libusb_release_interface(handle, ref.number);
                libusb_close(handle);
                return altResult;
            }
        }
        opened = std::make_unique<LibusbInterface>(handle, ref);
        return LIBUSB_SUCCESS;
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

std::int32_t LibusbPlatform::enumerate(std::vector<std::unique_ptr<UsbDevice>>& devices) {
    devices.clear();
    if (!initialised_) {
        initialised_ = true;
        initResult_ = libusb_init(&context_);
        if (initResult_ < 0) {
            context_ = nullptr;
        }
    }
    if (!context_) {
        return initResult_;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) {
        return static_cast<std::int32_t>(count);
    }
    devices.reserve(static_cast<std::size_t>(count));
    for (ssize_t i = 0; i < count; ++i) {
        devices.push_back(std::make_unique<LibusbDevice>(list[i]));
    }
    // Each device object holds its own reference.
    libusb_free_device_list(list, 1);
    return LIBUSB_SUCCESS;
}

}  // namespace usb
