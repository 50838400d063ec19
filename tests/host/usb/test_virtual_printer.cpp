// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual printer as a USB platform under the printer logic, and the TSPL decoder that turns
// what it receives into pictures.

#include "support/manual_clock.h"
#include "usb/tspl_decoder.h"
#include "usb/usb_printers.h"
#include "usb/usb_result.h"
#include "usb/virtual_printer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace usb;
using namespace Qt::StringLiterals;

namespace {

// A test pattern of `width` × `height` dots: a frame, a diagonal and a filled corner.
QImage pattern(int width, int height) {
    // One byte per dot, 0 for black and 255 for white. Rows are reached through scanLine because
    // QImage pads them to a multiple of four bytes.
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The filled corner is the three leftmost dots of the three bottom rows. Together with
            // the diagonal from the top left it makes a mirrored or upside-down picture differ
            // from the right one.
            const bool black = x == 0 || y == 0 || x == width - 1 || y == height - 1 || x == y ||
                               (x < 3 && y > height - 4);
            image.scanLine(y)[x] = black ? 0 : 255;
        }
    }
    return image;
}

// The stream the label encoder writes for a picture, built here independently of it.
QByteArray tspl(const QImage& image, double widthMM, double heightMM) {
    // Rows are rounded up to whole bytes: 10 dots take 2 bytes, just as 16 do.
    const int rowBytes = (image.width() + 7) / 8;
    // A set bit is white, so the bitmap starts all white and the loop clears the black dots. The
    // padding bits at the end of a row stay set.
    QByteArray bitmap(rowBytes * image.height(), char(0xFF));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.constScanLine(y)[x] < 128) {
                // The leftmost dot is the highest bit. Dot 9 lies in byte 1 under the mask 0x80 >>
                // 1 = 0x40.
                bitmap[y * rowBytes + x / 8] =
                    char(bitmap[y * rowBytes + x / 8] & ~(0x80 >> (x % 8)));
            }
        }
    }
    // Sizes have two decimals and a point whatever the locale, as in "SIZE 1.25 mm,0.75 mm". The
    // bitmap follows its header as raw bytes, which may contain line ends, so its length follows
    // from bytes per row times rows.
    return QByteArray::number(widthMM, 'f', 2).prepend("SIZE ") + " mm," +
           QByteArray::number(heightMM, 'f', 2) +
           " mm\r\nDIRECTION 0,0\r\nREFERENCE 0,0\r\nCLS\r\n" + "BITMAP 0,0," +
           QByteArray::number(rowBytes) + "," + QByteArray::number(image.height()) + ",0," +
           bitmap + "\r\nPRINT 1,1\r\n";
}

// A file that cannot be opened reads as empty, so a missing file fails the comparison with the
// expected content.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// At 0.04 a chunk's completion time-out of 5 s becomes 200 ms and the pause between status polls 4
// ms. The rows of pacedPrinter_data are chosen around the 200 ms.
const UsbTimeouts kTimeouts = UsbTimeouts{}.scaled(0.04);

}  // namespace

// The decoder tests work on byte arrays alone. The others put a VirtualPrinter under UsbPrinters
// as its platform, with a temporary folder of their own for the streams it keeps.
class TestVirtualPrinter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decoderRoundTrip_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("widthMM");
        QTest::addColumn<double>("heightMM");
        QTest::addColumn<int>("rowBytes");
        // The sizes assume 8 dots per millimetre: 1.25 mm are 10 dots and 0.63 mm are 5.04, so 5
        // rows.
        QTest::addRow("10 dots, padded row") << 10 << 6 << 1.25 << 0.75 << 2;
        QTest::addRow("16 dots, full rows") << 16 << 5 << 2.0 << 0.63 << 2;
        // 1.6 mm are 12.8 dots, which must round to 13. The row bytes alone would allow up to 16.
        QTest::addRow("13 dots (1.6 mm)") << 13 << 9 << 1.6 << 1.1 << 2;
    }

    void decoderRoundTrip() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, widthMM);
        QFETCH(double, heightMM);
        QFETCH(int, rowBytes);
        const QImage image = pattern(width, height);
        QString error;
        const auto label = decodeTspl(tspl(image, widthMM, heightMM), &error);
        QVERIFY2(label, qPrintable(error));
        QCOMPARE(label->widthMM, widthMM);
        QCOMPARE(label->heightMM, heightMM);
        QCOMPARE(label->rowBytes, rowBytes);
        QCOMPARE(label->height, height);
        // The stream has no width in dots, so it has to be worked out from the millimetres,
        // leaving out the padding bits of the last byte.
        QCOMPARE(label->widthDots(), width);
        const QImage decoded = tsplImage(*label);
        QCOMPARE(decoded.format(), QImage::Format_Grayscale8);
        QCOMPARE(decoded, image);
    }

    void decoderRejects_data() {
        // A valid label that the rows below damage in one place each. The edits work on copies,
        // because remove, insert and replace change the array they are called on.
        const QByteArray good = tspl(pattern(10, 4), 1.25, 0.5);
        QTest::addColumn<QByteArray>("stream");
        QTest::addRow("empty") << QByteArray();
        // The last 13 bytes are the line end after the bitmap, "PRINT 1,1" and its own line end.
        QTest::addRow("no PRINT") << good.chopped(13);
        QTest::addRow("bitmap too short") << QByteArray(good).remove(90, 1);
        QTest::addRow("bitmap too long") << QByteArray(good).insert(90, 'x');
        // The decoder insists on the exact form, here two decimals, although 1.2 would be a
        // readable number.
        QTest::addRow("one decimal") << QByteArray(good).replace("1.25 mm", "1.2 mm");
        QTest::addRow("comma decimals") << QByteArray(good).replace("1.25 mm", "1,25 mm");
        QTest::addRow("no CLS") << QByteArray(good).replace("CLS\r\n", "");
        QTest::addRow("zero rows") << QByteArray(good).replace(",4,0,", ",0,0,");
    }

    void decoderRejects() {
        QFETCH(QByteArray, stream);
        QString error;
        // A rejection has to give a reason as well as an empty result.
        QVERIFY(!decodeTspl(stream, &error));
        QVERIFY(!error.isEmpty());
    }

    void listedPrinter() {
        QTemporaryDir folder;
        VirtualPrinter printer(folder.path());
        UsbPrinters printers(printer, kTimeouts);
        const auto list = printers.listPrinters();
        QCOMPARE(list.code(), kSuccess);
        QCOMPARE(list->size(), 1);
        const PrinterInfo& entry = list->at(0);
        QCOMPARE(entry.id, QString::number(VirtualPrinter::kPrinterID));
        QCOMPARE(entry.name, u"MUNBYN RealWriter 130B"_s);
        QVERIFY(entry.accessible);
        QVERIFY(entry.identity.contains(u"MODEL:RealWriter 130B;"_s));
        QCOMPARE(entry.issue, QString());

        // The behaviour changes on the living printer, and the next listing sees it without new
        // objects. The members not named keep their defaults.
        printer.setBehaviour({.paperEmpty = true});
        const auto again = printers.listPrinters();
        QCOMPARE(again.code(), kSuccess);
        QCOMPARE(again->at(0).issue, usbMessage(kPaperEmpty));
    }

    void keepsStreams() {
        QTemporaryDir folder;
        // An empty file left from before. Numbering must continue after it, so the new streams
        // become 0008 and 0009 and the old one is not overwritten.
        QFile old(folder.filePath(u"0007.tspl"_s));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        VirtualPrinter printer(folder.path());
        UsbPrinters printers(printer, kTimeouts);

        // A label of more than two chunks, and a stream that is not a label.
        const QImage image = pattern(480, 800);
        // 480 dots are 60 bytes per row, so 800 rows make 48000 bytes and the stream takes three
        // chunks. At 8 dots per millimetre this is a label of 60 by 100 mm.
        const QByteArray label = tspl(image, 60.0, 100.0);
        QVERIFY(label.size() > 2 * 16384);
        const SendResult sent =
            printers.sendToPrinter(VirtualPrinter::kPrinterID, label.constData(), label.size());
        QCOMPARE(sent.result.code(), kSuccess);
        QCOMPARE(sent.bytesAccepted, std::uint32_t(label.size()));
        // The transport does not look at the content: bytes that are no label are accepted and
        // kept too, but get no picture.
        QCOMPARE(printers.sendToPrinter(VirtualPrinter::kPrinterID, "hello", 5).result.code(),
                 kSuccess);

        const QDir dir(folder.path());
        QCOMPARE(printer.writtenStreams(),
                 QStringList({dir.filePath(u"0008.tspl"_s), dir.filePath(u"0009.tspl"_s)}));
        QVERIFY(readFile(dir.filePath(u"0008.tspl"_s)) == label);
        QImage png(dir.filePath(u"0008.png"_s));
        // The loaded PNG may come in another pixel format, and images of different formats do not
        // compare equal.
        QCOMPARE(png.convertToFormat(QImage::Format_Grayscale8), image);
        QCOMPARE(readFile(dir.filePath(u"0009.tspl"_s)), QByteArray("hello"));
        QVERIFY(!QFile::exists(dir.filePath(u"0009.png"_s)));
    }

    // The three values are paper empty, the chunk that fails and the chunk that stalls, counted
    // from 1 with 0 for none. The chunks before it count as accepted: 16384 bytes when the second
    // fails, 32768 when the third stalls.
    void brokenStreamsAreNotKept_data() {
        QTest::addColumn<VirtualPrinterBehaviour>("behaviour");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("started");
        QTest::addColumn<std::uint32_t>("accepted");
        QTest::addRow("paper empty")
            << VirtualPrinterBehaviour{true, 0, 0} << kPaperEmpty << false << 0u;
        QTest::addRow("second chunk fails")
            << VirtualPrinterBehaviour{false, 2, 0} << -1 << true << 16384u;
        QTest::addRow("third chunk stalls")
            << VirtualPrinterBehaviour{false, 0, 3} << -7 << true << 32768u;
    }

    void brokenStreamsAreNotKept() {
        QFETCH(VirtualPrinterBehaviour, behaviour);
        QFETCH(int, code);
        QFETCH(bool, started);
        QFETCH(std::uint32_t, accepted);
        QTemporaryDir folder;
        VirtualPrinter printer(folder.path(), behaviour);
        UsbPrinters printers(printer, kTimeouts);
        const QByteArray bytes(40000, 'T');
        const SendResult sent =
            printers.sendToPrinter(VirtualPrinter::kPrinterID, bytes.constData(), bytes.size());
        QCOMPARE(sent.result.code(), code);
        QCOMPARE(sent.started, started);
        QCOMPARE(sent.bytesAccepted, accepted);
        // A stream that breaks off leaves neither an entry nor a file, even if two chunks of it
        // had arrived.
        QVERIFY(printer.writtenStreams().isEmpty());
        QVERIFY(QDir(folder.path()).isEmpty());

        // Back to normal at run time, the next stream is kept.
        printer.setBehaviour({});
        QCOMPARE(printers.sendToPrinter(VirtualPrinter::kPrinterID, bytes.constData(), bytes.size())
                     .result.code(),
                 kSuccess);
        // One stream, not two: nothing of the broken one was kept or mixed into this one.
        QCOMPARE(printer.writtenStreams().size(), 1);
    }

    // A paced printer takes the next label while one prints: its input buffer takes the first
    // chunk, the others wait until the label is out; a printer that drops Select meanwhile is
    // waited for before the stream. Neither wait may pass a chunk's completion time-out
    // (200 ms here). Timed on a clock that moves only when waited on.
    void pacedPrinter_data() {
        QTest::addColumn<int>("paceMs");
        QTest::addColumn<bool>("deselected");
        QTest::addColumn<int>("code");
        QTest::addColumn<std::uint32_t>("accepted");
        QTest::addColumn<bool>("chunkWaits");
        // 120 ms fit into the 200 ms a chunk may take, so the second chunk waits and then goes
        // through.
        QTest::addRow("chunks wait for the label before")
            << 120 << false << kSuccess << 40000u << true;
        // The printer is not selected while printing, so the wait happens in the status polls and
        // no chunk has to wait.
        QTest::addRow("status waited for") << 120 << true << kSuccess << 40000u << false;
        // 400 ms exceed the limit. The input buffer takes the first chunk, hence 16384 bytes, and
        // the second one times out with -7.
        QTest::addRow("label longer than a chunk's time-out")
            << 400 << false << -7 << 16384u << true;
        // The same excess, met before the stream starts: the printer counts as offline and no byte
        // is sent.
        QTest::addRow("deselected longer than a chunk's time-out")
            << 400 << true << kOffline << 0u << false;
    }

    void pacedPrinter() {
        QFETCH(int, paceMs);
        QFETCH(bool, deselected);
        QFETCH(int, code);
        QFETCH(std::uint32_t, accepted);
        QFETCH(bool, chunkWaits);
        QTemporaryDir folder;
        VirtualPrinterBehaviour behaviour;
        const std::chrono::milliseconds pace(paceMs);
        behaviour.pace = pace;
        behaviour.deselectedWhilePrinting = deselected;
        // Moves only when waited on: the paced printer's seconds pass at once.
        ManualClock clock;
        // The printer and the logic above it must share one clock, as a wait in UsbPrinters is
        // what brings the printer closer to the end of its label.
        VirtualPrinter printer(folder.path(), behaviour, clock);
        UsbPrinters printers(printer, kTimeouts, clock);
        const QByteArray bytes(40000, 'T');

        // The first label goes straight in and starts printing when its stream is complete.
        const auto first = clock.steadyNow();
        QCOMPARE(printers.sendToPrinter(VirtualPrinter::kPrinterID, bytes.constData(), bytes.size())
                     .result.code(),
                 kSuccess);
        // The clock has not moved, so sending to an idle printer waited for nothing. Printing
        // itself goes on after the call returns, until idleAt().
        QCOMPARE(clock.steadyNow(), first);
        QCOMPARE(printer.longestChunkWait(), std::chrono::milliseconds(0));
        QCOMPARE(printer.idleAt(), first + pace);

        // The second comes while the first prints.
        const auto second = clock.steadyNow();
        const SendResult sent =
            printers.sendToPrinter(VirtualPrinter::kPrinterID, bytes.constData(), bytes.size());
        QCOMPARE(sent.result.code(), code);
        QCOMPARE(sent.bytesAccepted, accepted);
        // A second label that was cut off or refused is not kept, which leaves the first one
        // alone.
        QCOMPARE(printer.writtenStreams().size(), code == kSuccess ? 2 : 1);
        const auto waited = printer.longestChunkWait();
        QCOMPARE(waited > std::chrono::milliseconds(0), chunkWaits);
        QVERIFY(waited <= kTimeouts.bulkOut.completion);
        if (code == kSuccess) {
            // It was sent once the first label was out, not before.
            QVERIFY(clock.steadyNow() >= second + pace);
            // The upper limit allows one poll interval beyond the end of the first label, as its
            // end may fall between two status reads, plus 1 ms.
            QVERIFY(clock.steadyNow() <
                    second + pace + kTimeouts.deselectedPoll + std::chrono::milliseconds(1));
            // While the second prints, the listing waits for it too rather than show it offline.
            const auto list = printers.listPrinters();
            QCOMPARE(list.code(), kSuccess);
            QCOMPARE(list->value(0).issue, QString());
        }
    }
};

// Needs no display either: QImage works without a GUI application object.
QTEST_GUILESS_MAIN(TestVirtualPrinter)
#include "test_virtual_printer.moc"
