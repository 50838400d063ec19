// SPDX-License-Identifier: GPL-3.0-or-later
// The printer logic of the USB layer against the scripted platform.

#include "support/fake_usb_platform.h"
#include "usb/port_location.h"
#include "usb/usb_printers.h"
#include "usb/usb_result.h"

#include <QTest>

namespace usb {
// Printed by QCOMPARE when two entries differ.
char* toString(const PrinterInfo& info) {
    // QCOMPARE finds this overload by argument-dependent lookup, so it has to stay in the
    // namespace of PrinterInfo. The caller frees the returned text with delete[], which is why it
    // comes from QTest::toString and not from a local buffer. The one arg() call fills all six
    // places in a single pass, so a "%1" inside an identity is not replaced in turn.
    return QTest::toString(
        QStringLiteral("{%1, %2, %3, issue \"%4\", identity \"%5\", error \"%6\"}")
            .arg(info.id, info.name,
                 info.accessible ? QStringLiteral("accessible") : QStringLiteral("not accessible"),
                 info.issue, info.identity, info.error));
}
}  // namespace usb

using namespace usb;
using namespace Qt::StringLiterals;
using Device = FakeUsbPlatform::Device;

namespace {

// The scripted platform returns these raw codes, and the tests expect them back unchanged in the
// result, next to the layer's own k... codes.
constexpr std::int32_t kLibusbIO = -1;
constexpr std::int32_t kLibusbBusy = -6;
constexpr std::int32_t kLibusbTimeout = -7;

// Locations in the form locationFromPortPath builds: bus 1, root port 2, hub port 3, and bus 2,
// root port 4. The call log and PrinterInfo::id show them in decimal, so kPrinterA appears as
// 16920576 and kPrinterB as 33816576.
constexpr std::uint32_t kPrinterA = 0x01023000;
constexpr std::uint32_t kPrinterB = 0x02040000;

// Fills a buffer whose content depends on the position. i * 7 alone repeats after 256 bytes, and
// so at each 16384-byte chunk; the i / 251 term shifts it, so the first three chunks start with 0,
// 65 and 130. A chunk sent twice or out of order therefore shows up when the written bytes are
// compared.
QByteArray stream(qsizetype length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        bytes[i] = char(i * 7 + i / 251);
    }
    return bytes;
}

// Keeps the bulk writes of the call log in their order. An entry reads "bulk <pipe> <length>",
// where the pipe is the position of the endpoint in the interface's list, counted from 1, and not
// its address.
QStringList bulkCalls(const FakeUsbPlatform& fake) {
    return fake.calls().filter(QStringLiteral("bulk "));
}

}  // namespace

// QTest runs each private slot as a test, once per row where a slot of the same name ending in
// _data exists. The tests share no state: each that needs a platform builds its own, declared
// before the UsbPrinters that works on it so that it is destroyed after it.
class TestUsbPrinters : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The bits that count are 0x20 (paper empty), 0x10 (select) and 0x08 (not error), judged in
    // that order. 0x38 has all three set and still means paper empty. 0xC7 has all three clear, so
    // offline is reported ahead of the printer error. The remaining bits change nothing: 0xD8 is
    // as good as 0x18.
    void statusByte_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("issue");
        QTest::addRow("0x38 paper empty wins") << 0x38 << kPaperEmpty << usbMessage(kPaperEmpty);
        QTest::addRow("0x08 select clear") << 0x08 << kOffline << usbMessage(kOffline);
        QTest::addRow("0x10 not error clear") << 0x10 << kPrinterError << usbMessage(kPrinterError);
        QTest::addRow("0x18 good") << 0x18 << kSuccess << QString();
        QTest::addRow("0xC7 other bits, offline") << 0xC7 << kOffline << usbMessage(kOffline);
        QTest::addRow("0xD8 good, other bits") << 0xD8 << kSuccess << QString();
    }

    void statusByte() {
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QString, issue);
        // The mapping is checked alone first, then the same byte goes through a status read and a
        // listing, which must agree with it.
        QCOMPARE(portStatusCode(std::uint8_t(status)), code);

        FakeUsbPlatform fake({FakeUsbPlatform::printer(kPrinterA, "MDL:130B;", status)});
        // Short time-outs: an offline printer is asked again for one chunk's completion time.
        UsbPrinters printers(fake, UsbTimeouts{}.scaled(0.01));
        const auto read = printers.readPrinterStatus(kPrinterA);
        // Reading the status succeeds whenever the byte arrives, even if that byte reports
        // trouble. Judging it is left to portStatusCode.
        QCOMPARE(read.code(), kSuccess);
        QCOMPARE(*read, std::uint8_t(status));

        const auto list = printers.listPrinters();
        QCOMPARE(list.code(), kSuccess);
        QCOMPARE(list->size(), 1);
        // A printer with an issue is still accessible: the issue comes from its status byte, while
        // accessible tells whether it could be opened and identified.
        QVERIFY(list->at(0).accessible);
        QCOMPARE(list->at(0).issue, issue);
        // Handles must balance, including those used while an offline printer is asked again.
        QCOMPARE(fake.closed(), fake.opened());
    }

    void deviceIDOnTheWire() {
        Device printer = FakeUsbPlatform::printer(kPrinterA, "MDL:130B;");
        // With two printer interfaces the first one is taken. Its number, 2, is the high byte of
        // the index 0200 in the control request expected below.
        printer.printerInterfaces = {{2, 1}, {3, 0}};
        FakeUsbPlatform fake({printer});
        UsbPrinters printers(fake);
        const auto identity = printers.readDeviceID(kPrinterA, 64);
        QCOMPARE(identity.code(), kSuccess);
        QCOMPARE(*identity, QByteArray("MDL:130B;"));
        // The whole exchange, in order. The request asks for 1024 bytes although the caller's
        // capacity is 64, so the capacity limits the returned text and not the transfer.
        QCOMPARE(fake.calls(),
                 QStringList({u"enumerate"_s, u"open 16920576"_s, u"control a1 00 0000 0200 1024"_s,
                              u"close 16920576"_s}));
    }

    // The text has 10 characters and the capacity counts a terminating zero, so 11 is the smallest
    // capacity that keeps it whole and 10 already loses the J. Capacity 1 leaves room for the zero
    // alone: an empty text, but still a success.
    void deviceIDTruncation_data() {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QByteArray>("text");
        QTest::addRow("capacity 1") << 1 << QByteArray();
        QTest::addRow("capacity 5") << 5 << QByteArray("ABCD");
        QTest::addRow("capacity 10") << 10 << QByteArray("ABCDEFGHI");
        QTest::addRow("exactly the reply") << 11 << QByteArray("ABCDEFGHIJ");
        QTest::addRow("larger") << 40 << QByteArray("ABCDEFGHIJ");
    }

    void deviceIDTruncation() {
        QFETCH(int, capacity);
        QFETCH(QByteArray, text);
        FakeUsbPlatform fake({FakeUsbPlatform::printer(kPrinterA, "ABCDEFGHIJ")});
        UsbPrinters printers(fake);
        const auto identity = printers.readDeviceID(kPrinterA, std::size_t(capacity));
        QCOMPARE(identity.code(), kSuccess);
        // What a buffer of that capacity holds with its terminating zero byte.
        QCOMPARE(*identity, text);
    }

    // A capacity of 0 is refused before the bus is enumerated, hence the empty call log. A usable
    // capacity gets as far as the search, which finds nothing on the empty bus.
    void deviceIDArguments() {
        FakeUsbPlatform fake;
        UsbPrinters printers(fake);
        QCOMPARE(printers.readDeviceID(kPrinterA, 0).code(), kBadArgument);
        QVERIFY(fake.calls().isEmpty());
        QCOMPARE(printers.readDeviceID(kPrinterA, 4).code(), kNoDevice);
    }

    // The text ends at its first zero byte, as a terminated text does.
    void deviceIDEndsAtAZeroByte() {
        // The length is given because a QByteArray built from a plain literal would stop at the
        // zero byte: 9 characters, the zero and 9 more make 19.
        FakeUsbPlatform fake(
            {FakeUsbPlatform::printer(kPrinterA, QByteArray("MDL:130B;\0CMD:TSPL;", 19))});
        UsbPrinters printers(fake);
        QCOMPARE(printers.readDeviceID(kPrinterA).value(), QByteArray("MDL:130B;"));
        QCOMPARE(printers.listPrinters()->at(0).identity, u"MDL:130B;"_s);
    }

    // A reply starts with a two-byte length, high byte first, that counts itself. So 00 02
    // announces no text and is an underrun like a reply too short for the length, while 00 03
    // followed by Z carries one character.
    void shortDeviceIDReply_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("text");
        QTest::addRow("0 bytes") << QByteArray() << kUnderrun << QByteArray();
        QTest::addRow("1 byte") << QByteArray("\x00", 1) << kUnderrun << QByteArray();
        QTest::addRow("2 bytes") << QByteArray("\x00\x02", 2) << kUnderrun << QByteArray();
        QTest::addRow("3 bytes") << QByteArray("\x00\x03Z", 3) << kSuccess << QByteArray("Z");
    }

    void shortDeviceIDReply() {
        QFETCH(QByteArray, reply);
        QFETCH(int, code);
        QFETCH(QByteArray, text);
        Device printer = FakeUsbPlatform::printer(kPrinterA);
        // Replaces the whole raw reply, length bytes included, where the text given to printer()
        // in other tests is the identification alone.
        printer.deviceIDReply = reply;
        FakeUsbPlatform fake({printer});
        UsbPrinters printers(fake);
        const auto identity = printers.readDeviceID(kPrinterA, 16);
        QCOMPARE(identity.code(), code);
        // A failed result holds no value, so it is dereferenced only after the check.
        QCOMPARE(identity ? *identity : QByteArray(), text);

        const auto list = printers.listPrinters();
        // A printer that cannot be identified does not fail the listing. It stays in the list as
        // not accessible, with the code in its error text.
        QCOMPARE(list.code(), kSuccess);
        QCOMPARE(list->size(), 1);
        QCOMPARE(list->at(0).accessible, code == kSuccess);
        QCOMPARE(list->at(0).error, code == kSuccess
                                        ? QString()
                                        : QStringLiteral("Accès USB impossible (%1).").arg(code));
        // The handle must also be given back on the way out of a failed identification.
        QCOMPARE(fake.closed(), fake.opened());
    }

    void listedEntry() {
        Device good = FakeUsbPlatform::printer(kPrinterA, "MFG:MUNBYN;MDL:RealWriter 130B;");
        // The literal is split after \xff because a hex escape takes in all hex digits that
        // follow, and 1, 3, 0 and B are hex digits too.
        Device noStatus = FakeUsbPlatform::printer(kPrinterB,
                                                   "MDL:\xff"
                                                   "130B;");
        // Without a reply the request ends with statusResult. That differs from an empty reply, as
        // in statusUnreadableStillSends, where the transfer succeeds but brings no byte.
        noStatus.statusReply.reset();
        noStatus.statusResult = -9;  // the printer refuses the status request
        FakeUsbPlatform fake({good, noStatus});
        UsbPrinters printers(fake);
        const auto list = printers.listPrinters();
        QCOMPARE(list.code(), kSuccess);
        QCOMPARE(list->size(), 2);
        // Both entries carry the same name although the second identification has no MFG field:
        // the name does not come from the identification text.
        QCOMPARE(list->at(0), (PrinterInfo{u"16920576"_s, u"MUNBYN RealWriter 130B"_s, true, u""_s,
                                           u"MFG:MUNBYN;MDL:RealWriter 130B;"_s, u""_s}));
        // Invalid UTF-8 is replaced; a status that cannot be read leaves no issue.
        QCOMPARE(list->at(1), (PrinterInfo{u"33816576"_s, u"MUNBYN RealWriter 130B"_s, true, u""_s,
                                           u"MDL:\uFFFD130B;"_s, u""_s}));
        // Each printer is opened twice: once for its identification, once for its status.
        QCOMPARE(fake.opened(), 4);
        // The refused status request must not leak its handle either.
        QCOMPARE(fake.closed(), 4);
    }

    // An empty bus is a success with an empty list. An enumeration that fails returns its code
    // instead, see enumerationFailure.
    void noPrinter() {
        FakeUsbPlatform fake;
        UsbPrinters printers(fake);
        const auto list = printers.listPrinters();
        QCOMPARE(list.code(), kSuccess);
        QVERIFY(list->isEmpty());
    }

    void moreThan32Printers() {
        std::vector<Device> devices;
        for (std::uint32_t id = 1; id <= 40; ++id) {
            devices.push_back(FakeUsbPlatform::printer(id));
        }
        // Printers past the 32nd must not even be opened.
        for (std::size_t i = 32; i < devices.size(); ++i) {
            // With no open result scripted, an attempt to open the device is unexpected. Other
            // tests use the same reset for devices that must be left alone.
            devices[i].openResult.reset();
        }
        FakeUsbPlatform fake(devices);
        UsbPrinters printers(fake);

        // The caller passes the limit here, whereas listPrinters applies the same limit of 32 by
        // itself. With locations 1 to 40 on the bus, both must end at 32.
        const auto ids = printers.findPrinters(32);
        QCOMPARE(ids.code(), kSuccess);
        QCOMPARE(ids->size(), std::size_t(32));
        QCOMPARE(ids->front(), 1u);
        QCOMPARE(ids->back(), 32u);

        const auto list = printers.listPrinters();
        QCOMPARE(list.code(), kSuccess);
        QCOMPARE(list->size(), 32);
        QCOMPARE(list->last().id, QStringLiteral("32"));
    }

    // Each of the first three devices differs from a good printer in one respect, so each reason
    // for passing over a device is tested on its own: vendor, product, and a description that
    // cannot be read.
    void otherDevicesIgnored() {
        Device otherVendor = FakeUsbPlatform::printer(11);
        otherVendor.vendorID = 0x04B8;
        otherVendor.openResult.reset();
        Device otherProduct = FakeUsbPlatform::printer(12);
        otherProduct.productID = 0x0131;
        otherProduct.openResult.reset();
        Device noHandle = FakeUsbPlatform::printer(13);
        noHandle.describeResult = -3;
        noHandle.openResult.reset();
        // The good printer comes last, so the search has to go on past all three others, and the
        // failed description must not end it.
        FakeUsbPlatform fake({otherVendor, otherProduct, noHandle, FakeUsbPlatform::printer(14)});
        UsbPrinters printers(fake);

        const auto list = printers.listPrinters();
        QCOMPARE(list.code(), kSuccess);
        QCOMPARE(list->size(), 1);
        QCOMPARE(list->at(0).id, QStringLiteral("14"));

        // A device that is on the bus but is not a supported printer counts as absent. The same
        // holds for 13, whose description error -3 is not passed on.
        QCOMPARE(printers.sendToPrinter(11, "x", 1).result.code(), kNoDevice);
        const SendResult sent = printers.sendToPrinter(13, "x", 1);
        QCOMPARE(sent.result.code(), kNoDevice);
        QVERIFY(!sent.started);
    }

    // Another user holds the printer, so opening it fails with -6. The listing still shows the
    // entry, without an identity and with the code in its error.
    void exclusiveRefusal() {
        Device held = FakeUsbPlatform::printer(kPrinterA);
        held.openResult = kLibusbBusy;
        FakeUsbPlatform fake({held});
        UsbPrinters printers(fake);

        const auto list = printers.listPrinters();
        QCOMPARE(list.code(), kSuccess);
        QCOMPARE(list->size(), 1);
        QCOMPARE(list->at(0), (PrinterInfo{u"16920576"_s, u"MUNBYN RealWriter 130B"_s, false, u""_s,
                                           u""_s, u"Accès USB impossible (-6)."_s}));

        const SendResult sent = printers.sendToPrinter(kPrinterA, "x", 1);
        // Sending hands the platform's code on as it is, so the caller can tell a busy printer
        // from a missing one.
        QCOMPARE(sent.result.code(), kLibusbBusy);
        QCOMPARE(sent.bytesAccepted, 0u);
        QVERIFY(!sent.started);
        // opened() counts the opens that succeeded, so there is nothing to close.
        QCOMPARE(fake.opened(), 0);
    }

    // Three ways to fail between finding the device and holding a handle. An error from the
    // interface search passes through unchanged, a search without a match becomes kNotFound, and
    // an open that reports success but gives no handle becomes kUnsupported.
    void openFailures_data() {
        QTest::addColumn<int>("searchResult");
        QTest::addColumn<bool>("hasInterface");
        QTest::addColumn<bool>("noHandle");
        QTest::addColumn<int>("code");
        QTest::addRow("search fails") << -5 << true << false << -5;
        QTest::addRow("no printer interface") << 0 << false << false << kNotFound;
        QTest::addRow("no usable handle") << 0 << true << true << kUnsupported;
    }

    void openFailures() {
        QFETCH(int, searchResult);
        QFETCH(bool, hasInterface);
        QFETCH(bool, noHandle);
        QFETCH(int, code);
        Device printer = FakeUsbPlatform::printer(kPrinterA);
        printer.interfaceSearchResult = searchResult;
        // Without a printer interface there is nothing to open, so an attempt to open is
        // unexpected.
        if (!hasInterface) {
            printer.printerInterfaces.clear();
            printer.openResult.reset();
        }
        printer.openGivesNoHandle = noHandle;
        FakeUsbPlatform fake({printer});
        UsbPrinters printers(fake);
        // The same code must come from opening directly and from sending, which has to stop before
        // its first write.
        QCOMPARE(printers.openPrinterInterface(kPrinterA).code(), code);
        const SendResult sent = printers.sendToPrinter(kPrinterA, "x", 1);
        QCOMPARE(sent.result.code(), code);
        QVERIFY(!sent.started);
    }

    void enumerationFailure() {
        FakeUsbPlatform fake({FakeUsbPlatform::printer(kPrinterA)});
        fake.setEnumerationResult(-99);
        UsbPrinters printers(fake);
        // The failure must not pass for an empty list, nor, when sending, for kNoDevice.
        QCOMPARE(printers.listPrinters().code(), -99);
        const SendResult sent = printers.sendToPrinter(kPrinterA, "x", 1);
        QCOMPARE(sent.result.code(), -99);
        QVERIFY(!sent.started);
    }

    // A stream may hold 1 to 8388608 bytes. The second row is one byte over. The third has a valid
    // length, so the missing buffer alone must be enough for the refusal.
    void badStreams_data() {
        QTest::addColumn<bool>("noBytes");
        QTest::addColumn<qsizetype>("length");
        QTest::addRow("0 bytes") << false << qsizetype(0);
        QTest::addRow("8,388,609 bytes") << false << qsizetype(8388609);
        QTest::addRow("no buffer") << true << qsizetype(10);
    }

    void badStreams() {
        QFETCH(bool, noBytes);
        QFETCH(qsizetype, length);
        FakeUsbPlatform fake({FakeUsbPlatform::printer(kPrinterA)});
        UsbPrinters printers(fake);
        const QByteArray bytes = stream(length);
        const SendResult sent = printers.sendToPrinter(
            kPrinterA, noBytes ? nullptr : bytes.constData(), std::size_t(length));
        QCOMPARE(sent.result.code(), kBadArgument);
        QCOMPARE(sent.bytesAccepted, 0u);
        QVERIFY(!sent.started);
        QVERIFY(fake.calls().isEmpty());  // nothing enumerated, nothing opened
    }

    void largestStream() {
        FakeUsbPlatform fake({FakeUsbPlatform::printer(kPrinterA)});
        UsbPrinters printers(fake);
        // The largest length still accepted: 8388608 bytes are exactly 512 chunks of 16384, with
        // no shorter one at the end.
        const QByteArray bytes = stream(8388608);
        const SendResult sent = printers.sendToPrinter(kPrinterA, bytes.constData(), bytes.size());
        QCOMPARE(sent.result.code(), kSuccess);
        QCOMPARE(sent.bytesAccepted, 8388608u);
        QCOMPARE(bulkCalls(fake).size(), 512);
        QVERIFY(fake.written() == bytes);
    }

    void refusedByStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::addRow("paper empty") << 0x38 << kPaperEmpty;
        QTest::addRow("offline") << 0x08 << kOffline;
        QTest::addRow("printer error") << 0x10 << kPrinterError;
    }

    void refusedByStatus() {
        QFETCH(int, status);
        QFETCH(int, code);
        Device printer = FakeUsbPlatform::printer(kPrinterA, "MDL:130B;", status);
        // Tells the platform that no bulk write may come: the status has to stop the stream before
        // its first chunk.
        printer.writesExpected = false;
        FakeUsbPlatform fake({printer});
        // Short time-outs: an offline printer is asked again for one chunk's completion time.
        UsbPrinters printers(fake, UsbTimeouts{}.scaled(0.01));
        const SendResult sent = printers.sendToPrinter(kPrinterA, "TSPL", 4);
        QCOMPARE(sent.result.code(), code);
        QCOMPARE(sent.bytesAccepted, 0u);
        QVERIFY(!sent.started);
        // The number of status reads depends on timing when the printer is offline. They are
        // counted and taken out, so that the rest of the log can be compared exactly.
        QStringList calls = fake.calls();
        const QString statusRead = u"control a1 01 0000 0000 1"_s;
        const int reads = int(calls.count(statusRead));
        // Only an offline printer is asked again, as it may come back by itself. Paper empty and a
        // printer error are final after one read.
        QCOMPARE(reads > 1, code == kOffline);
        calls.removeAll(statusRead);
        QCOMPARE(calls, QStringList({u"enumerate"_s, u"open 16920576"_s, u"close 16920576"_s}));
        // The first status read follows the enumeration and the open directly.
        QCOMPARE(fake.calls().indexOf(statusRead), 2);
    }

    void sends_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<int>("failAtChunk");
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("code");
        QTest::addColumn<std::uint32_t>("accepted");
        QTest::addColumn<QStringList>("chunks");
        // 40000 bytes are split into 16384 + 16384 + 7232.
        const QStringList three{u"bulk 1 16384"_s, u"bulk 1 16384"_s, u"bulk 1 7232"_s};
        QTest::addRow("40,000 bytes") << qsizetype(40000) << 0 << 0 << kSuccess << 40000u << three;
        // failAtChunk counts from 1, and 0 means no failure. The failing chunk is in the log, as
        // it was attempted, but not in the accepted bytes: two chunks went through, 2 * 16384 =
        // 32768.
        QTest::addRow("third chunk fails")
            << qsizetype(40000) << 3 << kLibusbIO << kLibusbIO << 32768u << three;
        // Nothing was accepted here, yet sends() expects started to be true: it tells that a write
        // was attempted, not that bytes arrived. Later chunks are not tried.
        QTest::addRow("first chunk times out")
            << qsizetype(40000) << 1 << kLibusbTimeout << kLibusbTimeout << 0u << three.mid(0, 1);
        // A length that is a multiple of the chunk size must not add an empty write at the end.
        QTest::addRow("one exact chunk")
            << qsizetype(16384) << 0 << 0 << kSuccess << 16384u << three.mid(0, 1);
        QTest::addRow("one byte") << qsizetype(1) << 0 << 0 << kSuccess << 1u
                                  << QStringList{u"bulk 1 1"_s};
    }

    void sends() {
        QFETCH(qsizetype, length);
        QFETCH(int, failAtChunk);
        QFETCH(int, failure);
        QFETCH(int, code);
        QFETCH(std::uint32_t, accepted);
        QFETCH(QStringList, chunks);
        Device printer = FakeUsbPlatform::printer(kPrinterA);
        printer.failAtChunk = failAtChunk;
        printer.chunkFailure = failure;
        FakeUsbPlatform fake({printer});
        UsbPrinters printers(fake);
        const QByteArray bytes = stream(length);
        const SendResult sent = printers.sendToPrinter(kPrinterA, bytes.constData(), bytes.size());
        QCOMPARE(sent.result.code(), code);
        QCOMPARE(sent.bytesAccepted, accepted);
        QVERIFY(sent.started);
        QCOMPARE(bulkCalls(fake), chunks);
        // What the printer received is the unchanged start of the stream, as long as the accepted
        // count says.
        QVERIFY(fake.written() == bytes.left(accepted));
        // Closing comes last, after a failed chunk as well as after a complete stream.
        QCOMPARE(fake.calls().last(), QStringLiteral("close 16920576"));
        QCOMPARE(fake.closed(), 1);
    }

    // A status that cannot be read is no reason to refuse: the direct read reports kUnderrun, but
    // the stream is sent all the same.
    void statusUnreadableStillSends() {
        Device printer = FakeUsbPlatform::printer(kPrinterA);
        printer.statusReply = QByteArray();  // a reply without its byte
        FakeUsbPlatform fake({printer});
        UsbPrinters printers(fake);
        QCOMPARE(printers.readPrinterStatus(kPrinterA).code(), kUnderrun);
        const SendResult sent = printers.sendToPrinter(kPrinterA, "TSPL", 4);
        QCOMPARE(sent.result.code(), kSuccess);
        QCOMPARE(sent.bytesAccepted, 4u);
    }

    // The stream goes to the first endpoint that is both bulk and OUT. The second and third rows
    // each meet one of the two conditions and are not enough.
    void outputPipe_data() {
        using E = EndpointProperties;
        using T = TransferType;
        using D = EndpointDirection;
        QTest::addColumn<std::vector<E>>("endpoints");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("pipe");
        QTest::addRow("no endpoints") << std::vector<E>{} << kNotFound << QString();
        QTest::addRow("bulk IN only")
            << std::vector<E>{{0x81, T::Bulk, D::In}} << kNotFound << QString();
        QTest::addRow("interrupt OUT only")
            << std::vector<E>{{0x02, T::Interrupt, D::Out}} << kNotFound << QString();
        // Two endpoints would do, at positions 3 and 4. The first is taken, and the 4 in the
        // expected entry is the length of "TSPL".
        QTest::addRow("bulk OUT third") << std::vector<E>{{0x81, T::Bulk, D::In},
                                                          {0x02, T::Interrupt, D::Out},
                                                          {0x03, T::Bulk, D::Out},
                                                          {0x04, T::Bulk, D::Out}}
                                        << kSuccess << QStringLiteral("bulk 3 4");
        // The most an interface can report: the scan ends after the last one.
        const std::vector<E> many(255, E{0x81, T::Bulk, D::In});
        QTest::addRow("255 endpoints, no bulk OUT") << many << kNotFound << QString();
        // The count fits a byte exactly, so a byte-wide counter would wrap to 0 before passing it.
        // This copy puts the match in the last place, which the scan has to reach.
        std::vector<E> lastOut = many;
        lastOut.back() = E{0x02, T::Bulk, D::Out};
        // The endpoint has address 0x02 but is written to as pipe 255, its position in the list.
        QTest::addRow("255 endpoints, bulk OUT last")
            << lastOut << kSuccess << QStringLiteral("bulk 255 4");
    }

    void outputPipe() {
        QFETCH(std::vector<EndpointProperties>, endpoints);
        QFETCH(int, code);
        QFETCH(QString, pipe);
        Device printer = FakeUsbPlatform::printer(kPrinterA);
        printer.endpoints = endpoints;
        printer.writesExpected = code == kSuccess;
        FakeUsbPlatform fake({printer});
        UsbPrinters printers(fake);
        const SendResult sent = printers.sendToPrinter(kPrinterA, "TSPL", 4);
        QCOMPARE(sent.result.code(), code);
        // Without an output pipe the failure comes before any write, so started stays false, but
        // the interface was opened by then and must be closed.
        QCOMPARE(sent.started, code == kSuccess);
        QCOMPARE(bulkCalls(fake), pipe.isEmpty() ? QStringList() : QStringList{pipe});
        QCOMPARE(fake.closed(), 1);
    }

    // The codes are written as numbers, so a changed constant shows here as a wrong message.
    // Success has an empty message, which is why an empty issue means that nothing is wrong. The
    // last two rows also carry the code in the text.
    void messages_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addRow("success") << 0 << QString();
        QTest::addRow("paper empty") << -70001
                                     << QStringLiteral(
                                            "Papier épuisé signalé par l’imprimante. "
                                            "Recharger puis confirmer le papier.");
        QTest::addRow("offline") << -70002
                                 << QStringLiteral(
                                        "Imprimante hors ligne. Vérifier son "
                                        "alimentation et son état.");
        QTest::addRow("printer error") << -70003
                                       << QStringLiteral(
                                              "Erreur signalée par l’imprimante. "
                                              "Vérifier le papier et le capot.");
        QTest::addRow("no device") << -536870208
                                   << QStringLiteral(
                                          "Connexion USB interrompue ou "
                                          "indisponible (-536870208). Vérifier le "
                                          "câble et l’alimentation.");
        QTest::addRow("libusb time-out") << -7
                                         << QStringLiteral(
                                                "L’imprimante a cessé de prendre "
                                                "l’étiquette (-7). Vérifier la sortie "
                                                "papier.");
    }

    void messages() {
        QFETCH(int, code);
        QFETCH(QString, message);
        QCOMPARE(usbMessage(code), message);
    }

    // Fixes the numbers themselves, as they reach the user inside messages. As unsigned 32-bit
    // words they are 0xE00002C2, C0, F0, C7 and E7 in the last byte, far from libusb's small
    // negative codes.
    void codeValues() {
        QCOMPARE(kBadArgument, -536870206);
        QCOMPARE(kNoDevice, -536870208);
        QCOMPARE(kNotFound, -536870160);
        QCOMPARE(kUnsupported, -536870201);
        QCOMPARE(kUnderrun, -536870169);
    }

    // The bus fills the top byte, the root port the next one, and up to four hub ports take one
    // hex digit each from bit 12 downwards. Bus 3 with the ports 1a, 1, f, 2, 9 gives 0x031a1f29.
    // Unused digits stay 0.
    void portPath_data() {
        QTest::addColumn<int>("bus");
        QTest::addColumn<QByteArray>("ports");
        QTest::addColumn<std::uint32_t>("location");
        QTest::addRow("root hub") << 1 << QByteArray() << 0x01000000u;
        QTest::addRow("root port 2") << 1 << QByteArray("\x02") << 0x01020000u;
        QTest::addRow("bus 2, port 4") << 2 << QByteArray("\x04") << 0x02040000u;
        QTest::addRow("hub port 3") << 1 << QByteArray("\x02\x03") << 0x01023000u;
        QTest::addRow("four hubs deep") << 3 << QByteArray("\x1a\x01\x0f\x02\x09") << 0x031a1f29u;
        QTest::addRow("root port 200") << 255 << QByteArray("\xc8") << 0xffc80000u;
    }

    void portPath() {
        QFETCH(int, bus);
        QFETCH(QByteArray, ports);
        QFETCH(std::uint32_t, location);
        // A view of the bytes of ports, which must outlive it. They are read as unsigned because a
        // root port of 200 (0xc8) would be negative where char is signed.
        const std::span<const std::uint8_t> path(
            reinterpret_cast<const std::uint8_t*>(ports.constData()), std::size_t(ports.size()));
        QCOMPARE(locationFromPortPath(std::uint8_t(bus), path), location);
    }

    void portPathOutOfRange() {
        // Paths that do not fit the digits keep bus and root port, and never take the number of
        // a path that fits (a zero digit followed by a non-zero one).
        const std::uint8_t deep[] = {2, 1, 1, 1, 1, 1};
        // A hex digit ends at 15. Cut to four bits, 16 would become 0 and take the number of root
        // port 2 itself, and 17 would become 1 and take that of the path 2, 1. The deep path has
        // five ports after the root port where four digits exist.
        const std::uint8_t wide[] = {2, 16};
        const std::uint8_t wider[] = {2, 17};
        for (const auto path :
             {std::span<const std::uint8_t>(deep), std::span<const std::uint8_t>(wide),
              std::span<const std::uint8_t>(wider)}) {
            const std::uint32_t location = locationFromPortPath(1, path);
            QCOMPARE(location & 0xFFFF0000u, 0x01020000u);
            // A first digit of 0 with a last digit that is not 0 marks the number as one that no
            // fitting path yields, since hub ports count from 1.
            QCOMPARE(location & 0xF000u, 0u);
            QVERIFY((location & 0xFu) != 0);
        }
        // Two paths that do not fit must still differ here, and the same path must give the same
        // number again, or a printer could not be found by its id.
        QVERIFY(locationFromPortPath(1, wide) != locationFromPortPath(1, wider));
        QCOMPARE(locationFromPortPath(1, deep), locationFromPortPath(1, deep));
    }

    // One factor applies to all the times. The values at 0.1 correspond to defaults of 2 s, 1 s, 5
    // s and 100 ms, so the 0.01 used above leaves an offline printer 50 ms.
    void scaledTimeouts() {
        const UsbTimeouts timeouts = UsbTimeouts{}.scaled(0.1);
        QCOMPARE(timeouts.deviceID.completion, std::chrono::milliseconds(200));
        QCOMPARE(timeouts.portStatus.noData, std::chrono::milliseconds(100));
        QCOMPARE(timeouts.bulkOut.completion, std::chrono::milliseconds(500));
        QCOMPARE(timeouts.deselectedPoll, std::chrono::milliseconds(10));
    }
};

// Runs the tests under a QCoreApplication, without a display. The class is declared in a source
// file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestUsbPrinters)
#include "test_usb_printers.moc"
