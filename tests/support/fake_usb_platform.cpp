// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fake_usb_platform.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

// Plays a scripted USB bus: enumerate() hands out devices built from the Device descriptions, and
// these open interfaces whose answers come from the same description. Devices and interfaces
// report back to the platform, which gathers calls, open and close counts and written bytes under
// one mutex, so that code on another thread can use the bus while the test reads the results. A
// call the script does not provide for fails the test and returns this error to the caller.
constexpr std::int32_t kErrorOther = -99;  // LIBUSB_ERROR_OTHER

// Holds its own copy of the device, so setDevices() does not alter an interface that is already
// open. It refers to the platform even in its destructor, so the platform must outlive it.
class FakeInterface : public usb::UsbInterface {
public:
    FakeInterface(FakeUsbPlatform& platform, FakeUsbPlatform::Device device, std::uint8_t number)
        : platform_(platform), device_(std::move(device)), number_(number) {
        platform_._countOpen();
    }

    // Closing is the destruction of the handle, so comparing opened() with closed() shows whether
    // every handle was given up.
    ~FakeInterface() override {
        platform_._log(QStringLiteral("close %1").arg(device_.location));
        platform_._countClose();
    }

    std::uint8_t interfaceNumber() const override { return number_; }

    usb::UsbResult<std::size_t> controlIn(const usb::ControlSetup& setup, std::uint8_t* data,
                                          usb::TransferTimeouts) override {
        // Fields are in hexadecimal with leading zeros, except the length, which is decimal: type
        // 0xA1, request 1, value 0, index 0 and length 1 read "control a1 01 0000 0000 1".
        const QString call = QStringLiteral("control %1 %2 %3 %4 %5")
                                 .arg(setup.requestType, 2, 16, QLatin1Char('0'))
                                 .arg(setup.request, 2, 16, QLatin1Char('0'))
                                 .arg(setup.value, 4, 16, QLatin1Char('0'))
                                 .arg(setup.index, 4, 16, QLatin1Char('0'))
                                 .arg(setup.length);
        platform_._log(call);
        // 0xA1 is a class request to an interface, with data coming from the device to the host.
        const bool interfaceRequest = setup.requestType == 0xA1 && setup.value == 0;
        const std::optional<QByteArray>* reply = nullptr;
        std::int32_t result = 0;
        // The USB printer class puts the interface in the high byte of the index for the device ID
        // request (0), but in the low byte for the port status request (1). For interface 1 that
        // is 0x0100 and 0x0001.
        if (interfaceRequest && setup.request == 0 && setup.index == number_ << 8) {
            reply = &device_.deviceIDReply;
            result = device_.deviceIDResult;
        } else if (interfaceRequest && setup.request == 1 && setup.index == number_) {
            reply = &device_.statusReply;
            result = device_.statusResult;
        }
        // Either the request was not recognised, or it was but the script gives neither a reply
        // nor an error for it. A nonzero result needs no reply.
        if (!reply || (!reply->has_value() && result == 0)) {
            return platform_._unexpected(call);
        }
        if (result != 0) {
            return usb::UsbFailure{result};
        }
        // Never copies more than was asked for: a 40-byte reply to a request for 2 bytes transfers
        // 2. A shorter reply is copied whole and its size returned, so data must have room for
        // setup.length bytes.
        const std::size_t transferred =
            std::min<std::size_t>(static_cast<std::size_t>((*reply)->size()), setup.length);
        std::memcpy(data, (*reply)->constData(), transferred);
        return transferred;
    }

    usb::UsbResult<std::uint8_t> endpointCount() override {
        platform_._log(QStringLiteral("endpoints"));
        if (device_.endpointCountResult != 0) {
            return usb::UsbFailure{device_.endpointCountResult};
        }
        return static_cast<std::uint8_t>(device_.endpoints.size());
    }

    usb::UsbResult<usb::EndpointProperties> endpointProperties(std::uint8_t pipe) override {
        // Pipe numbers start at 1 while the vector starts at 0; letting 0 through would index far
        // outside it.
        if (pipe < 1 || pipe > device_.endpoints.size()) {
            return platform_._unexpected(QStringLiteral("endpoint %1").arg(pipe));
        }
        return device_.endpoints[pipe - 1];
    }

    usb::UsbResult<void> bulkOut(std::uint8_t pipe, const std::uint8_t* data, std::size_t length,
                                 usb::TransferTimeouts) override {
        const QString call = QStringLiteral("bulk %1 %2").arg(pipe).arg(length);
        platform_._log(call);
        // The range check comes first, since the tests after it index the vector with the pipe
        // number.
        const bool bulkOutPipe =
            pipe >= 1 && pipe <= device_.endpoints.size() &&
            device_.endpoints[pipe - 1].type == usb::TransferType::Bulk &&
            device_.endpoints[pipe - 1].direction == usb::EndpointDirection::Out;
        if (!device_.writesExpected || !bulkOutPipe) {
            return platform_._unexpected(call);
        }
        // Only expected writes on a bulk OUT pipe are counted, from 1, and separately for each
        // opened interface. With failAtChunk at 2, the first chunk is accepted, the second fails
        // without reaching written(), and a third would be accepted again.
        if (++chunks_ == device_.failAtChunk) {
            return usb::UsbFailure{device_.chunkFailure};
        }
        platform_._accept(data, length);
        return {};
    }

private:
    FakeUsbPlatform& platform_;
    FakeUsbPlatform::Device device_;
    std::uint8_t number_;
    int chunks_ = 0;
};

// Each enumeration makes new objects of this kind, and each opened interface gets a further copy
// of the description, so its chunk count starts afresh.
class FakeDevice : public usb::UsbDevice {
public:
    FakeDevice(FakeUsbPlatform& platform, FakeUsbPlatform::Device device)
        : platform_(platform), device_(std::move(device)) {}

    usb::UsbResult<usb::DeviceDescription> describe() override {
        if (device_.describeResult != 0) {
            return usb::UsbFailure{device_.describeResult};
        }
        return usb::DeviceDescription{device_.vendorID, device_.productID, device_.location};
    }

    usb::UsbResult<std::vector<usb::InterfaceRef>> printerInterfaces() override {
        if (device_.interfaceSearchResult != 0) {
            return usb::UsbFailure{device_.interfaceSearchResult};
        }
        return device_.printerInterfaces;
    }

    usb::UsbResult<std::unique_ptr<usb::UsbInterface>> openInterface(
        const usb::InterfaceRef& ref) override {
        const QString call = QStringLiteral("open %1").arg(device_.location);
        platform_._log(call);
        // The optional has three cases: empty means the test expects no opening, nonzero is the
        // error to return, and zero lets the opening go on.
        if (!device_.openResult) {
            return platform_._unexpected(call);
        }
        if (*device_.openResult != 0) {
            return usb::UsbFailure{*device_.openResult};
        }
        // Reports success yet carries a null pointer, so that callers can be tested on a result
        // without a handle. Neither opened() nor closed() moves in this case.
        if (device_.openGivesNoHandle) {
            return std::unique_ptr<usb::UsbInterface>();
        }
        return std::unique_ptr<usb::UsbInterface>(
            std::make_unique<FakeInterface>(platform_, device_, ref.number));
    }

private:
    FakeUsbPlatform& platform_;
    FakeUsbPlatform::Device device_;
};

// Without an application object there is no thread to compare with, and the answer is false.
bool onTestThread() {
    return QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

// Describes a printer that opens, answers both control requests and accepts writes. Interfaces and
// endpoints are not filled in here; they keep the defaults of Device.
FakeUsbPlatform::Device FakeUsbPlatform::printer(std::uint32_t location, const QByteArray& identity,
                                                 std::uint8_t status) {
    Device device;
    device.location = location;
    device.openResult = 0;
    device.deviceIDReply = deviceIDReply(identity);
    device.statusReply = QByteArray(1, char(status));
    device.writesExpected = true;
    return device;
}

QByteArray FakeUsbPlatform::deviceIDReply(const QByteArray& identity) {
    // The length counts its own two bytes and is sent high byte first: an identity of 300 bytes
    // gives 302, sent as 0x01 0x2E.
    const qsizetype length = identity.size() + 2;
    QByteArray reply;
    reply.append(char((length >> 8) & 0xFF)).append(char(length & 0xFF)).append(identity);
    return reply;
}

FakeUsbPlatform::FakeUsbPlatform(std::vector<Device> devices) : devices_(std::move(devices)) {}

FakeUsbPlatform::~FakeUsbPlatform() {
    // A failure on another thread could not be reported when it happened, so it is reported here.
    // The message joins every unexpected call, including those already reported on the test
    // thread.
    if (unexpectedOffThread_) {
        QTest::qFail(qPrintable(QStringLiteral("unexpected USB calls: ") +
                                unexpected_.join(QStringLiteral(", "))),
                     __FILE__, __LINE__);
    }
}

// Takes effect at the next enumerate(); devices handed out earlier keep their own copies.
void FakeUsbPlatform::setDevices(std::vector<Device> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
}

void FakeUsbPlatform::setEnumerationResult(std::int32_t result) {
    std::lock_guard lock(mutex_);
    enumerationResult_ = result;
}

QStringList FakeUsbPlatform::calls() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller's list stays as it was while other threads
    // add calls.
    return calls_;
}

int FakeUsbPlatform::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

int FakeUsbPlatform::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

QByteArray FakeUsbPlatform::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

QStringList FakeUsbPlatform::unexpectedCalls() const {
    std::lock_guard lock(mutex_);
    return unexpected_;
}

usb::UsbResult<std::vector<std::unique_ptr<usb::UsbDevice>>> FakeUsbPlatform::enumerate() {
    std::vector<Device> attached;
    std::int32_t result = 0;
    {
        // The script is copied in one locked step and the lock released before any device is
        // built. The call is recorded even when the enumeration is set to fail.
        std::lock_guard lock(mutex_);
        calls_.append(QStringLiteral("enumerate"));
        attached = devices_;
        result = enumerationResult_;
    }
    if (result != 0) {
        return usb::UsbFailure{result};
    }
    std::vector<std::unique_ptr<usb::UsbDevice>> devices;
    for (Device& device : attached) {
        // Moves out of the local copy only, leaving devices_ whole for the next enumeration.
        devices.push_back(std::make_unique<FakeDevice>(*this, std::move(device)));
    }
    return devices;
}

void FakeUsbPlatform::_log(const QString& call) {
    std::lock_guard lock(mutex_);
    calls_.append(call);
}

usb::UsbFailure FakeUsbPlatform::_unexpected(const QString& call) {
    {
        // The lock ends with this block, so the test failure below is reported without holding the
        // mutex.
        std::lock_guard lock(mutex_);
        unexpected_.append(call);
        // Once set it stays set: a later unexpected call on the test thread does not clear it.
        unexpectedOffThread_ = unexpectedOffThread_ || !onTestThread();
    }
    if (onTestThread()) {
        QTest::qFail(qPrintable(QStringLiteral("unexpected USB call: ") + call), __FILE__,
                     __LINE__);
    }
    // The caller gets an ordinary USB error and carries on along its own failure path, even though
    // the test has failed or will.
    return {kErrorOther};
}

void FakeUsbPlatform::_countOpen() {
    std::lock_guard lock(mutex_);
    ++opened_;
}

void FakeUsbPlatform::_countClose() {
    std::lock_guard lock(mutex_);
    ++closed_;
}

void FakeUsbPlatform::_accept(const std::uint8_t* data, std::size_t length) {
    std::lock_guard lock(mutex_);
    // Appends chunks in the order they are accepted, across all interfaces, so written() is one
    // continuous stream without chunk boundaries.
    written_.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
}
