// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "usb/usb_platform.h"
#include "usb/usb_printers.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>
#include <vector>

// A scripted USB platform for the layers above the USB platform seam. Each device answers only
// what its script says (the script's results are codes: 0 for success, else the failure's code);
// any call the script did not ask for fails the running test (from the test thread at once, from
// another thread when the fake is destroyed) and fails with LIBUSB_ERROR_OTHER. Every call is
// logged, and the interfaces opened and closed are counted, so a test can check that nothing was
// opened or that everything opened was closed.
class FakeUsbPlatform : public usb::UsbPlatform {
public:
    struct Device {
        std::uint16_t vendorID = usb::kPrinterVendorID;
        std::uint16_t productID = usb::kPrinterProductID;
        std::uint32_t location = 0;
        std::int32_t describeResult = 0;  // non-zero: no usable handle, the device is skipped

        std::int32_t interfaceSearchResult = 0;
        std::vector<usb::InterfaceRef> printerInterfaces{{0, 0}};
        std::optional<std::int32_t> openResult;  // unset: opening is not expected
        bool openGivesNoHandle = false;          // opening "succeeds" without a handle

        // GET_DEVICE_ID: the raw reply (its two length bytes included) or a failure.
        std::optional<QByteArray> deviceIDReply;  // unset: the request is not expected
        std::int32_t deviceIDResult = 0;
        // GET_PORT_STATUS: the raw reply (normally one byte) or a failure.
        std::optional<QByteArray> statusReply;  // unset: the request is not expected
        std::int32_t statusResult = 0;

        std::int32_t endpointCountResult = 0;
        std::vector<usb::EndpointProperties> endpoints{
            {0x01, usb::TransferType::Bulk, usb::EndpointDirection::Out},
            {0x82, usb::TransferType::Bulk, usb::EndpointDirection::In}};
        bool writesExpected = false;
        int failAtChunk = 0;             // 1 = the first chunk of a stream; 0: none fails
        std::int32_t chunkFailure = -1;  // LIBUSB_ERROR_IO
    };

    // A printer that answers everything: the given identification text, the given status byte,
    // and writes accepted.
    static Device printer(std::uint32_t location,
                          const QByteArray& identity = QByteArrayLiteral(
                              "MFG:MUNBYN;MDL:RealWriter 130B;CMD:TSPL;CLS:PRINTER;"),
                          std::uint8_t status = 0x18);
    // The reply of GET_DEVICE_ID for an identification text (big-endian length first).
    static QByteArray deviceIDReply(const QByteArray& identity);

    FakeUsbPlatform() = default;
    explicit FakeUsbPlatform(std::vector<Device> devices);
    ~FakeUsbPlatform() override;

    // Replaces the attached devices (unplugging, plugging in); the next enumeration sees them.
    void setDevices(std::vector<Device> devices);
    void setEnumerationResult(std::int32_t result);

    QStringList calls() const;   // e.g. "open 7", "control a1 01 0000 0000 1", "bulk 1 16384"
    int opened() const;          // interfaces opened
    int closed() const;          // interfaces closed
    QByteArray written() const;  // bytes of every accepted chunk, in order
    QStringList unexpectedCalls() const;

    usb::UsbResult<std::vector<std::unique_ptr<usb::UsbDevice>>> enumerate() override;

    // Used by the fake's devices and interfaces.
    void _log(const QString& call);
    usb::UsbFailure _unexpected(const QString& call);
    void _countOpen();
    void _countClose();
    void _accept(const std::uint8_t* data, std::size_t length);

private:
    mutable std::mutex mutex_;
    std::vector<Device> devices_;
    std::int32_t enumerationResult_ = 0;
    QStringList calls_;
    QStringList unexpected_;
    bool unexpectedOffThread_ = false;
    int opened_ = 0;
    int closed_ = 0;
    QByteArray written_;
};
