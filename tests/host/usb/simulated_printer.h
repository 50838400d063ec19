// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <mutex>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

// A private sysfs and /dev tree for libusb, served by umockdev in this process. Create it before
// any libusb context: the simulated devices are only seen by contexts made afterwards.
class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    UMockdevTestbed* testbed() const { return testbed_; }

    // A hub at `sysfsPath` (a root hub when its last name is "usbN"), never opened by the tests.
    void addHub(const QString& sysfsPath, int bus, int address);
    void remove(const QString& sysfsPath);

private:
    UMockdevTestbed* testbed_;
};

// A MUNBYN RealWriter 130B on the simulated bus, talking usbfs through emulated ioctls: it answers
// GET_DEVICE_ID and GET_PORT_STATUS, takes bulk OUT URBs on endpoint 0x01, tracks the kernel
// printer driver (bound at start) and the claim of its printer interface, and records what
// arrives on the wire. The ioctl handler runs on umockdev's thread; every member is guarded.
class SimulatedPrinter {
public:
    struct Setup {
        QString sysfsPath;  // e.g. /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3
        int bus = 1;
        int address = 2;
        std::uint16_t vendorID = 0x5958;
        std::uint16_t productID = 0x0130;
        std::uint8_t printerInterface = 0;  // interfaces below it are vendor-specific
        QByteArray identity = "MFG:MUNBYN;MDL:RealWriter 130B;CMD:TSPL;CLS:PRINTER;";
        std::uint8_t status = 0x18;
    };

    struct Control {
        std::uint8_t requestType = 0;
        std::uint8_t request = 0;
        std::uint16_t value = 0;
        std::uint16_t index = 0;
        std::uint16_t length = 0;
        friend bool operator==(const Control&, const Control&) = default;
    };

    // Attaches the ioctl handler, then adds the device.
    SimulatedPrinter(UsbTestbed& bed, Setup setup);
    ~SimulatedPrinter();
    SimulatedPrinter(const SimulatedPrinter&) = delete;
    SimulatedPrinter& operator=(const SimulatedPrinter&) = delete;

    void setStatus(std::uint8_t status);
    void failChunk(int chunk, int errnoValue);  // that bulk URB completes with -errnoValue
    void stallChunk(int chunk);                 // that bulk URB never completes
    void holdElsewhere(bool held);              // another program has claimed the interface

    QList<Control> controls() const;
    QList<int> chunks() const;    // lengths of the bulk OUT URBs submitted, in order
    QByteArray received() const;  // bytes of the bulk OUT URBs that completed
    QStringList events() const;   // claim, release and kernel-driver changes, in order
    bool driverBound() const;
    bool claimed() const;
    QStringList unexpected() const;  // ioctls the printer did not understand

    static bool handleIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                            SimulatedPrinter* self);

private:
    struct Urb {
        UMockdevIoctlData* urb = nullptr;     // our reference to the resolved URB
        UMockdevIoctlData* buffer = nullptr;  // and to its data buffer
        int status = 0;
        int actualLength = 0;
        QByteArray reply;  // control IN data, written after the setup packet
    };

    bool _handle(UMockdevIoctlClient* client);
    void _submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void _reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void _discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);

    UsbTestbed& bed_;
    Setup setup_;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex mutex_;
    std::deque<Urb> done_;     // waiting to be reaped
    std::deque<Urb> pending_;  // stalled, until discarded
    int chunkCount_ = 0;
    int failChunk_ = 0;
    int failErrno_ = 0;
    int stallChunk_ = 0;
    bool heldElsewhere_ = false;
    bool driverBound_ = true;
    bool claimed_ = false;
    QList<Control> controls_;
    QList<int> chunks_;
    QByteArray received_;
    QStringList events_;
    QStringList unexpected_;
};
