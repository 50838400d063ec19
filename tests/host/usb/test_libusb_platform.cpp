// SPDX-License-Identifier: GPL-3.0-or-later
// The libusb platform and the printer logic above it, against simulated printers: the real
// libusb Linux backend talks usbfs to them through ioctls that umockdev emulates in-process.

#include "simulated_printer.h"
#include "usb/libusb_platform.h"
#include "usb/usb_printers.h"
#include "usb/usb_result.h"

#include <libusb.h>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <map>

using namespace usb;
using namespace Qt::StringLiterals;

// Runs LibusbPlatform and UsbPrinters against three simulated printers and checks both their
// results and what reached the wire. init() builds a fresh testbed before each test: two root
// hubs, one more hub, two printers the code should find and one of another vendor. Each test then
// creates its own platform, so libusb sees the devices already in place, and reads the simulators'
// records afterwards. cleanup() checks that every printer was given back to its kernel driver,
// then removes the printers before the testbed.
char* toString(const SimulatedPrinter::Control& c) {
    // Defined outside the unnamed namespace so that argument-dependent lookup finds it when a
    // QCOMPARE of Control values fails. Type and index are printed in hex.
    return QTest::toString(u"{type %1, request %2, value %3, index %4, length %5}"_s.arg(
        QString::number(c.requestType, 16), QString::number(c.request), QString::number(c.value),
        QString::number(c.index, 16), QString::number(c.length)));
}

namespace {

const QString kController = u"/devices/pci0000:00/0000:00:14.0"_s;

// The ID is built from the position on the bus: the bus number is shifted by 24 bits, the first
// port by 16 and the second by 12. For printer A that is 0x01000000 + 0x20000 + 0x3000.
constexpr std::uint32_t kPrinterA = 0x01023000;  // bus 1, ports 2 → 3
constexpr std::uint32_t kPrinterB = 0x02040000;  // bus 2, port 4

// Short time-outs keep the stalled transfer at 200 ms.
const UsbTimeouts kTimeouts = UsbTimeouts{}.scaled(0.04);

// The shifted term changes every 512 bytes, so chunks that are swapped or sent twice do not
// compare equal: byte 0 is 0 but byte 16384, the first of the second chunk, is 32.
QByteArray stream(qsizetype length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        bytes[i] = char((i * 13) ^ (i >> 9));
    }
    return bytes;
}

std::vector<std::uint32_t> printerIDs(UsbPlatform& platform) {
    UsbPrinters printers(platform, kTimeouts);
    auto ids = printers.findPrinters(32);
    if (!ids) {
        // A failed scan looks like an empty list, which still fails the tests because each of them
        // expects at least one ID.
        return {};
    }
    std::sort(ids->begin(), ids->end());
    return *ids;
}

// What one open and close of interface 0 leaves in events(), in order; the words must match those
// SimulatedPrinter appends.
const QStringList kOneOpen{u"detach and claim 0"_s, u"release 0"_s, u"attach driver 0"_s};

}  // namespace

class TestLibusbPlatform : public QObject {
    Q_OBJECT

private:
    // path is relative to kController. The address must be unique on its bus, as the device node
    // is named after the pair.
    std::unique_ptr<SimulatedPrinter> plug(const QString& path, int bus, int address,
                                           std::uint8_t printerInterface = 0) {
        SimulatedPrinter::Setup setup;
        setup.sysfsPath = kController + path;
        setup.bus = bus;
        setup.address = address;
        setup.printerInterface = printerInterface;
        return std::make_unique<SimulatedPrinter>(*bed_, setup);
    }

    // Declared first and so destroyed last: the printers refer to it and use it in their
    // destructors.
    std::unique_ptr<UsbTestbed> bed_;
    std::unique_ptr<SimulatedPrinter> a_;      // bus 1, behind the hub on port 2, port 3
    std::unique_ptr<SimulatedPrinter> b_;      // bus 2, port 4, printer interface 1
    std::unique_ptr<SimulatedPrinter> other_;  // another vendor's printer, bus 1, port 1

private Q_SLOTS:
    void init() {
        bed_ = std::make_unique<UsbTestbed>();
        bed_->addHub(kController + u"/usb1"_s, 1, 1);
        bed_->addHub(kController + u"/usb1/1-2"_s, 1, 2);
        bed_->addHub(kController + u"/usb2"_s, 2, 1);
        a_ = plug(u"/usb1/1-2/1-2.3"_s, 1, 5);
        b_ = plug(u"/usb2/2-4"_s, 2, 3, 1);
        // 0x38 is the default status 0x18 plus 0x20, the paper-empty bit, so printer B starts out
        // of paper.
        b_->setStatus(0x38);
        SimulatedPrinter::Setup setup;
        setup.sysfsPath = kController + u"/usb1/1-1"_s;
        setup.bus = 1;
        setup.address = 4;
        setup.vendorID = 0x04B8;
        setup.productID = 0x0202;
        other_ = std::make_unique<SimulatedPrinter>(*bed_, setup);
    }

    void cleanup() {
        for (SimulatedPrinter* printer : {a_.get(), b_.get(), other_.get()}) {
            // A test that stops between unplugging and replugging a printer leaves a null pointer
            // here.
            if (!printer) {
                continue;
            }
            QCOMPARE(printer->unexpected(), QStringList());
            QVERIFY(!printer->claimed());
            QVERIFY(printer->driverBound());
        }
        QVERIFY(other_->events().isEmpty());  // never opened
        a_.reset();
        b_.reset();
        other_.reset();
        bed_.reset();
    }

    void enumeration() {
        LibusbPlatform platform;
        const auto devices = platform.enumerate();
        QCOMPARE(devices.code(), kSuccess);
        std::map<std::uint32_t, std::pair<int, int>> seen;
        for (const auto& device : *devices) {
            const auto description = device->describe();
            QCOMPARE(description.code(), kSuccess);
            seen[description->location] = {description->vendorID, description->productID};
        }
        // Hubs and the other vendor's printer are enumerated too; picking out the right printers
        // is left to UsbPrinters, as the shorter lists below show.
        const std::map<std::uint32_t, std::pair<int, int>> expected{
            {0x01000000, {0x1d6b, 0x0002}}, {0x01020000, {0x1d6b, 0x0002}},
            {0x02000000, {0x1d6b, 0x0002}}, {kPrinterA, {0x5958, 0x0130}},
            {kPrinterB, {0x5958, 0x0130}},  {0x01010000, {0x04B8, 0x0202}}};
        QVERIFY(seen == expected);

        // The IDs stay the same across rescans and across contexts.
        const std::vector<std::uint32_t> both{kPrinterA, kPrinterB};
        QVERIFY(printerIDs(platform) == both);
        QVERIFY(printerIDs(platform) == both);
        LibusbPlatform second;
        QVERIFY(printerIDs(second) == both);
    }

    void idFollowsThePort() {
        // The same printer, unplugged and plugged again: the ID names the port, not the address
        // the bus gave the device.
        a_.reset();
        {
            LibusbPlatform platform;
            QVERIFY(printerIDs(platform) == std::vector<std::uint32_t>{kPrinterB});
        }
        // Same hub, port 1 instead of 3: the second port digit changes and the ID becomes
        // 0x01021000.
        a_ = plug(u"/usb1/1-2/1-2.1"_s, 1, 7);
        {
            LibusbPlatform platform;
            QVERIFY(printerIDs(platform) == (std::vector<std::uint32_t>{0x01021000, kPrinterB}));
        }
        a_.reset();
        // Back on port 3 with address 9 instead of 5, the printer has its first ID again.
        a_ = plug(u"/usb1/1-2/1-2.3"_s, 1, 9);
        {
            LibusbPlatform platform;
            QVERIFY(printerIDs(platform) == (std::vector<std::uint32_t>{kPrinterA, kPrinterB}));
        }
    }

    void requestsOnTheWire() {
        LibusbPlatform platform;
        UsbPrinters printers(platform, kTimeouts);
        const auto identity = printers.readDeviceID(kPrinterA);
        QCOMPARE(identity.code(), kSuccess);
        // The simulator sends two length bytes before this text; readDeviceID() has taken them
        // off.
        QCOMPARE(*identity, QByteArray("MFG:MUNBYN;MDL:RealWriter 130B;CMD:TSPL;CLS:PRINTER;"));
        QCOMPARE(printers.readDeviceID(kPrinterB).code(), kSuccess);
        const auto statusA = printers.readPrinterStatus(kPrinterA);
        QCOMPARE(statusA.code(), kSuccess);
        QCOMPARE(*statusA, std::uint8_t(0x18));
        const auto statusB = printers.readPrinterStatus(kPrinterB);
        QCOMPARE(statusB.code(), kSuccess);
        QCOMPARE(*statusB, std::uint8_t(0x38));

        // GET_DEVICE_ID has the interface in the high byte of the index, GET_PORT_STATUS in the
        // low byte; printer B's interface is number 1.
        using C = SimulatedPrinter::Control;
        QCOMPARE(a_->controls(), (QList<C>{{0xA1, 0, 0, 0x0000, 1024}, {0xA1, 1, 0, 0x0000, 1}}));
        QCOMPARE(b_->controls(), (QList<C>{{0xA1, 0, 0, 0x0100, 1024}, {0xA1, 1, 0, 0x0001, 1}}));

        // Each operation takes the interface from the kernel printer driver and gives it back.
        QCOMPARE(a_->events(), kOneOpen + kOneOpen);
        QCOMPARE(b_->events(),
                 QStringList({u"detach and claim 1"_s, u"release 1"_s, u"attach driver 1"_s,
                              u"detach and claim 1"_s, u"release 1"_s, u"attach driver 1"_s}));
    }

    void listing() {
        LibusbPlatform platform;
        UsbPrinters printers(platform, kTimeouts);
        auto listed = printers.listPrinters();
        QCOMPARE(listed.code(), kSuccess);
        QList<PrinterInfo>& list = *listed;
        std::sort(list.begin(), list.end(),
                  [](const PrinterInfo& x, const PrinterInfo& y) { return x.id < y.id; });
        QCOMPARE(list.size(), 2);
        // IDs are listed in decimal: 16920576 is 0x01023000. Both have eight digits, so sorting
        // them as text gives the numeric order.
        QCOMPARE(list[0].id, u"16920576"_s);
        QVERIFY(list[0].accessible);
        QCOMPARE(list[0].issue, QString());
        QCOMPARE(list[0].identity, u"MFG:MUNBYN;MDL:RealWriter 130B;CMD:TSPL;CLS:PRINTER;"_s);
        QCOMPARE(list[1].id, u"33816576"_s);
        QVERIFY(list[1].accessible);
        // Being out of paper is reported as an issue, not an error: the printer could be opened
        // and asked.
        QCOMPARE(list[1].issue, usbMessage(kPaperEmpty));
        QCOMPARE(list[1].error, QString());
    }

    void chunking() {
        LibusbPlatform platform;
        UsbPrinters printers(platform, kTimeouts);
        const QByteArray bytes = stream(40000);
        const SendResult sent = printers.sendToPrinter(kPrinterA, bytes.constData(), bytes.size());
        QCOMPARE(sent.result.code(), kSuccess);
        QCOMPARE(sent.bytesAccepted, 40000u);
        // 40000 bytes are two full chunks of 16384 and a rest of 7232.
        QCOMPARE(a_->chunks(), (QList<int>{16384, 16384, 7232}));
        QVERIFY(a_->received() == bytes);
        QCOMPARE(a_->controls().size(), 1);  // the status check before sending
        QCOMPARE(a_->events(), kOneOpen);
    }

    void paperEmptyStopsBeforeSending() {
        LibusbPlatform platform;
        UsbPrinters printers(platform, kTimeouts);
        const SendResult sent = printers.sendToPrinter(kPrinterB, "TSPL", 4);
        QCOMPARE(sent.result.code(), kPaperEmpty);
        QVERIFY(!sent.started);
        QVERIFY(b_->chunks().isEmpty());
        // The interface is handed back even though the job was refused.
        QCOMPARE(b_->events().last(), u"attach driver 1"_s);
    }

    void failingThirdChunk() {
        a_->failChunk(3, EPROTO);
        LibusbPlatform platform;
        UsbPrinters printers(platform, kTimeouts);
        const QByteArray bytes = stream(40000);
        const SendResult sent = printers.sendToPrinter(kPrinterA, bytes.constData(), bytes.size());
        QCOMPARE(sent.result.code(), LIBUSB_ERROR_IO);
        QVERIFY(sent.started);
        // Only the two chunks that completed count: 2 × 16384 = 32768. The third appears in
        // chunks() all the same, because its length is noted at submission.
        QCOMPARE(sent.bytesAccepted, 32768u);
        QCOMPARE(a_->chunks(), (QList<int>{16384, 16384, 7232}));
        QVERIFY(a_->received() == bytes.left(32768));
        QCOMPARE(a_->events(), kOneOpen);
    }

    void stallingThirdChunk() {
        a_->stallChunk(3);
        LibusbPlatform platform;
        UsbPrinters printers(platform, kTimeouts);
        const QByteArray bytes = stream(40000);
        QElapsedTimer clock;
        clock.start();
        const SendResult sent = printers.sendToPrinter(kPrinterA, bytes.constData(), bytes.size());
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(sent.result.code(), LIBUSB_ERROR_TIMEOUT);
        // The lower bound allows a little slack under the 200 ms time-out; the upper one only
        // catches a send that hangs far beyond it.
        QVERIFY2(elapsed >= 190 && elapsed < 3000, qPrintable(QString::number(elapsed)));
        QVERIFY(sent.started);
        QCOMPARE(sent.bytesAccepted, 32768u);
        QVERIFY(a_->received() == bytes.left(32768));
        // The stalled URB was taken back before the interface was given back.
        QCOMPARE(a_->events(), (QStringList{u"detach and claim 0"_s, u"discard"_s, u"release 0"_s,
                                            u"attach driver 0"_s}));
    }

    void interfaceHeldElsewhere() {
        // Both claiming ioctls now fail with EBUSY, which libusb reports as LIBUSB_ERROR_BUSY, the
        // -6 in the message below.
        a_->holdElsewhere(true);
        LibusbPlatform platform;
        UsbPrinters printers(platform, kTimeouts);
        auto listed = printers.listPrinters();
        QCOMPARE(listed.code(), kSuccess);
        QList<PrinterInfo>& list = *listed;
        std::sort(list.begin(), list.end(),
                  [](const PrinterInfo& x, const PrinterInfo& y) { return x.id < y.id; });
        QCOMPARE(list.size(), 2);
        QVERIFY(!list[0].accessible);
        QCOMPARE(list[0].identity, QString());
        QCOMPARE(list[0].issue, QString());
        QCOMPARE(list[0].error, u"Accès USB impossible (-6)."_s);
        QVERIFY(list[1].accessible);

        const SendResult sent = printers.sendToPrinter(kPrinterA, "TSPL", 4);
        QCOMPARE(sent.result.code(), LIBUSB_ERROR_BUSY);
        QVERIFY(!sent.started);
        QVERIFY(a_->controls().isEmpty());
        // The refused claim left the kernel driver bound and recorded nothing.
        QVERIFY(a_->events().isEmpty());
    }
};

// Runs the private slots under a QCoreApplication, so no display is needed. The .moc file is
// included because a Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLibusbPlatform)
#include "test_libusb_platform.moc"
