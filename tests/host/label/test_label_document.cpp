// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/label_document.h"
#include "pdf_fixture.h"

#include <QRandomGenerator>
#include <QTest>
#include <cmath>
#include <functional>

using label::LabelError;

namespace {

// Runs label::load on PDFs built in memory and checks which it accepts, what size it reports, and
// the exact French texts it refuses with. The two table-driven tests store builder functions
// rather than bytes: a row's PDF is made when its test fetches and calls the builder. Accepted
// documents are compared byte for byte and by millimetre size, while refused ones go through
// refusalOf, which turns the thrown LabelError into a pair of strings. Two standalone tests cover
// the byte limit on an otherwise valid PDF and the text form of the error.
const QString kUnreadable =
    QStringLiteral("Un PDF non chiffré d’une seule page est requis (20 Mo maximum).");
const QString kWrongFormat = QStringLiteral(
    "Le PDF doit être en portrait, au format 100 × 150 mm ou 4 × 6 pouces, sans rotation.");
// Expected as the detail, next to kUnreadable as the message, when the bytes cannot be parsed at
// all.
const QString kNotPdf = QStringLiteral("fichier illisible comme PDF");

using Build = std::function<QByteArray()>;

// The origin shifts both the media box and the 20 × 20 pt rectangle, so the drawing stays 10 pt
// inside the page's corner wherever the box lies.
QByteArray onePage(double width, double height, double x0 = 0.0, double y0 = 0.0) {
    PdfFixture fixture;
    fixture.addPage(width, height, fillRect(x0 + 10, y0 + 10, 20, 20), x0, y0);
    return fixture.write();
}

// The refusal's sentence and what it says was found.
std::pair<QString, QString> refusalOf(const QByteArray& bytes) {
    try {
        label::load(bytes);
    } catch (const LabelError& error) {
        return {error.message(), error.detail()};
    }
    // A marker no refusal uses, so a PDF accepted by mistake shows up as a plain text mismatch in
    // the caller. Exceptions other than LabelError are not caught and fail the test.
    return {QStringLiteral("(accepted)"), {}};
}

}  // namespace

// Holds no fields, so the tests share no state and can be run alone or in any order.
class TestLabelDocument : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this slot before accepts(), pairing them by the _data suffix, then runs
    // accepts() once per row. Column names and types must match the QFETCH lines there.
    void accepts_data() {
        QTest::addColumn<Build>("build");
        QTest::addColumn<double>("widthMM");
        QTest::addColumn<double>("heightMM");

        const double w100 = pointsForMM(100), h150 = pointsForMM(150);
        // The expected size is computed from the points, not written as 100 × 150: 283.46 pt is
        // about 99.9984 mm, which the 1e-9 comparison in accepts() tells apart from 100.
        QTest::addRow("283.46 x 425.20 pt") << Build([] { return onePage(283.46, 425.20); })
                                            << 283.46 * 25.4 / 72 << 425.20 * 25.4 / 72;
        QTest::addRow("4 x 6 in") << Build([] { return onePage(288, 432); }) << 101.6 << 152.4;
        QTest::addRow("95 x 145 mm")
            << Build([] { return onePage(pointsForMM(95), pointsForMM(145)); }) << 95.0 << 145.0;
        QTest::addRow("105 x 155 mm")
            << Build([] { return onePage(pointsForMM(105), pointsForMM(155)); }) << 105.0 << 155.0;
        // The box starts at (-40.5, 612), so the size has to come from the difference between
        // corners. Builders capture by copy because they run after this function has returned and
        // its locals are gone.
        QTest::addRow("media box not at the origin")
            << Build([=] { return onePage(w100, h150, -40.5, 612); }) << 100.0 << 150.0;
        // The upper right corner is written first, so a plain second-minus-first subtraction would
        // give negative sizes.
        QTest::addRow("media box corners swapped") << Build([=] {
            PdfFixture fixture;
            fixture.addPage(w100, h150)
                .replaceKey("/MediaBox",
                            QPDFObjectHandle::parse(std::string("[") + pdfNumber(w100) + " " +
                                                    pdfNumber(h150) + " 0 0]"));
            return fixture.write();
        }) << 100.0 << 150.0;
        QTest::addRow("media box inherited from the page tree") << Build([=] {
            PdfFixture fixture;
            QPDFObjectHandle page = fixture.addPage(w100, h150);
            // The box is copied to the page tree before it leaves the page; in the other order
            // there would be nothing left to copy.
            fixture.pageTree().replaceKey("/MediaBox", page.getKey("/MediaBox"));
            page.removeKey("/MediaBox");
            return fixture.write();
        }) << 100.0 << 150.0;
        // The crop box is 100 × 100 pt, about 35.3 mm a side, yet 100 × 150 mm is expected: the
        // media box is what counts.
        QTest::addRow("crop box smaller than the media box") << Build([=] {
            PdfFixture fixture;
            fixture.addPage(w100, h150)
                .replaceKey("/CropBox", QPDFObjectHandle::parse("[10 10 110 110]"));
            return fixture.write();
        }) << 100.0 << 150.0;
        QTest::addRow("rotation of a full turn") << Build([=] {
            PdfFixture fixture;
            fixture.addPage(w100, h150).replaceKey("/Rotate", QPDFObjectHandle::newInteger(360));
            return fixture.write();
        }) << 100.0 << 150.0;
        // A6 as producers write it: 105 mm rounded up to a few hundred-thousandths of a point.
        QTest::addRow("A6 297.638 x 420.945 pt") << Build([] { return onePage(297.638, 420.945); })
                                                 << 297.638 * 25.4 / 72 << 420.945 * 25.4 / 72;
        QTest::addRow("A6 297.6378 x 420.945 pt")
            << Build([] { return onePage(297.6378, 420.945); }) << 297.6378 * 25.4 / 72
            << 420.945 * 25.4 / 72;
        // 297.64 pt is about 105.0008 mm, so a strict limit of 105 mm would refuse this page.
        QTest::addRow("A6 297.64 x 420.94 pt") << Build([] { return onePage(297.64, 420.94); })
                                               << 297.64 * 25.4 / 72 << 420.94 * 25.4 / 72;
        // Each side is 0.009 mm beyond the 95 to 105 and 145 to 155 mm ranges. With the refused
        // rows at 105.011 and 144.989 mm, this places the allowed slack between 0.009 and 0.011
        // mm.
        QTest::addRow("94.991 x 155.009 mm")
            << Build([] { return onePage(pointsForMM(94.991), pointsForMM(155.009)); }) << 94.991
            << 155.009;
        QTest::addRow("105.009 x 144.991 mm")
            << Build([] { return onePage(pointsForMM(105.009), pointsForMM(144.991)); }) << 105.009
            << 144.991;
        // The limit is inclusive: 20 × 1024 × 1024 bytes pass, and the matching row in
        // refuses_data() has one byte more.
        QTest::addRow("exactly 20,971,520 bytes") << Build([=] {
            PdfFixture fixture;
            fixture.addPage(w100, h150);
            return fixture.writePadded(20 * 1024 * 1024);
        }) << 100.0 << 150.0;
    }

    void accepts() {
        QFETCH(Build, build);
        QFETCH(double, widthMM);
        QFETCH(double, heightMM);
        const QByteArray bytes = build();
        const label::LabelDocument document = label::load(bytes);
        // The document must keep the bytes it was given, not a rewritten PDF.
        QCOMPARE(document.pdf, bytes);
        // Measured and kept as they are: no rounding, no snapping to the nominal format.
        QVERIFY2(std::fabs(document.widthMM - widthMM) < 1e-9,
                 qPrintable(QString::number(document.widthMM, 'g', 17)));
        // Seventeen significant digits identify a double exactly; the default six would print
        // 105.000072 as 105 and hide the difference.
        QVERIFY2(std::fabs(document.heightMM - heightMM) < 1e-9,
                 qPrintable(QString::number(document.heightMM, 'g', 17)));
        QVERIFY(document.widthMM >= 94.99 && document.heightMM >= 144.99);
    }

    void refuses_data() {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");

        const double w100 = pointsForMM(100), h150 = pointsForMM(150);
        // A count of 0 skips the loop and writes a PDF whose page tree is empty.
        const auto pages = [=](int count) {
            return Build([=] {
                PdfFixture fixture;
                for (int i = 0; i < count; ++i) {
                    fixture.addPage(w100, h150);
                }
                return fixture.write();
            });
        };
        // When inherited, /Rotate is set on the page tree and the page itself has none, so it is
        // found only by looking up through the parent.
        const auto rotated = [=](int degrees, bool inherited) {
            return Build([=] {
                PdfFixture fixture;
                QPDFObjectHandle page = fixture.addPage(w100, h150);
                (inherited ? fixture.pageTree() : page)
                    .replaceKey("/Rotate", QPDFObjectHandle::newInteger(degrees));
                return fixture.write();
            });
        };

        QTest::addRow("empty") << Build([] { return QByteArray(); }) << kUnreadable
                               << QStringLiteral("fichier vide");
        QTest::addRow("random bytes") << Build([] {
            QByteArray bytes(4096, Qt::Uninitialized);
            // The fixed seed gives the same bytes on every run.
            QRandomGenerator random(7);
            // fillRange counts 32-bit words: 4096 / 4 = 1024 of them cover the whole uninitialised
            // buffer. A size that is not a multiple of 4 would leave its tail unset.
            random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            return bytes;
        }) << kUnreadable << kNotPdf;
        QTest::addRow("damaged beyond repair") << Build([=] {
            QByteArray bytes = onePage(w100, h150);
            const qsizetype objects = bytes.indexOf(" 0 obj");
            // The match starts at the space after the first object's number, so going back one
            // more byte drops that digit too. Only the file header remains, followed by filler,
            // and a reader that recovers by scanning for objects finds none.
            return bytes.left(objects - 1) + QByteArray(bytes.size(), '#');
        }) << kUnreadable << kNotPdf;
        // Encryption alone is grounds for refusal, even with an empty password.
        QTest::addRow("encrypted, no password") << Build([=] {
            PdfFixture fixture;
            fixture.addPage(w100, h150);
            return fixture.writeEncrypted("");
        }) << kUnreadable << QStringLiteral("PDF chiffré");
        QTest::addRow("encrypted with a password") << Build([=] {
            PdfFixture fixture;
            fixture.addPage(w100, h150);
            return fixture.writeEncrypted("secret");
        }) << kUnreadable << QStringLiteral("PDF chiffré");
        QTest::addRow("two pages") << pages(2) << kUnreadable << QStringLiteral("2 pages");
        QTest::addRow("five pages") << pages(5) << kUnreadable << QStringLiteral("5 pages");
        QTest::addRow("no page") << pages(0) << kUnreadable << QStringLiteral("aucune page");
        // One byte over is reported as an exact count, grouped by narrow no-break spaces (U+202F);
        // in megabytes it would round to 20,0 and look allowed.
        QTest::addRow("20,971,521 bytes") << Build([=] {
            PdfFixture fixture;
            fixture.addPage(w100, h150);
            return fixture.writePadded(20 * 1024 * 1024 + 1);
        }) << kUnreadable << QStringLiteral("20\u202F971\u202F521 octets");
        // The cast truncates 25,480,396.8 to 25,480,396 bytes, which still rounds to 24,3 when
        // divided by 1024 × 1024.
        QTest::addRow("24.3 MiB") << Build([=] {
            PdfFixture fixture;
            fixture.addPage(w100, h150);
            return fixture.writePadded(qint64(24.3 * 1024 * 1024));
        }) << kUnreadable << QStringLiteral("24,3 Mo");

        QTest::addRow("94.9 mm wide")
            << Build([=] { return onePage(pointsForMM(94.9), h150); }) << kWrongFormat
            << QStringLiteral("page de 94,90 × 150,00 mm");
        QTest::addRow("155.1 mm high")
            << Build([=] { return onePage(w100, pointsForMM(155.1)); }) << kWrongFormat
            << QStringLiteral("page de 100,00 × 155,10 mm");
        // The limit applies to the unrounded size: the text shows 105,01, but 105.011 mm was
        // measured.
        QTest::addRow("105.011 mm wide")
            << Build([=] { return onePage(pointsForMM(105.011), h150); }) << kWrongFormat
            << QStringLiteral("page de 105,01 × 150,00 mm");
        QTest::addRow("144.989 mm high")
            << Build([=] { return onePage(w100, pointsForMM(144.989)); }) << kWrongFormat
            << QStringLiteral("page de 100,00 × 144,99 mm");
        QTest::addRow("A4") << Build([] { return onePage(595.28, 841.89); }) << kWrongFormat
                            << QStringLiteral("page de 210,00 × 297,00 mm");
        QTest::addRow("A5") << Build([] { return onePage(419.53, 595.28); }) << kWrongFormat
                            << QStringLiteral("page de 148,00 × 210,00 mm");
        QTest::addRow("landscape 150 x 100 mm")
            << Build([=] { return onePage(h150, w100); }) << kWrongFormat
            << QStringLiteral("page en paysage (150 × 100 mm)");
        QTest::addRow("landscape A6")
            << Build([] { return onePage(pointsForMM(148), pointsForMM(105)); }) << kWrongFormat
            << QStringLiteral("page en paysage (148 × 105 mm)");
        // Landscape sizes drop trailing zeros: 420.945 pt is about 148.50004 mm and reads 148,5,
        // while 297.638 pt reads 105.
        QTest::addRow("landscape A6 297.638 pt high")
            << Build([] { return onePage(420.945, 297.638); }) << kWrongFormat
            << QStringLiteral("page en paysage (148,5 × 105 mm)");
        QTest::addRow("/Rotate 90")
            << rotated(90, false) << kWrongFormat << QStringLiteral("page tournée de 90°");
        QTest::addRow("/Rotate 90 inherited")
            << rotated(90, true) << kWrongFormat << QStringLiteral("page tournée de 90°");
        // Negative angles are brought into a full turn before being reported: -90 + 360 = 270.
        QTest::addRow("/Rotate -90")
            << rotated(-90, false) << kWrongFormat << QStringLiteral("page tournée de 270°");
        QTest::addRow("/Rotate 180")
            << rotated(180, false) << kWrongFormat << QStringLiteral("page tournée de 180°");
        // Both reasons are reported, rotation first, joined by a middle dot. The size is that of
        // the media box as written, not swapped for the quarter turn.
        QTest::addRow("rotated and too large") << Build([=] {
            PdfFixture fixture;
            fixture.addPage(595.28, 841.89).replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
            return fixture.write();
        }) << kWrongFormat << QStringLiteral("page tournée de 90° · page de 210,00 × 297,00 mm");
        // Names stand where numbers belong. The PDF still parses, so the message is the one about
        // the format, not the unreadable one.
        QTest::addRow("media box not numbers") << Build([=] {
            PdfFixture fixture;
            fixture.addPage(w100, h150)
                .replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 /W /H]"));
            return fixture.write();
        }) << kWrongFormat << QStringLiteral("dimensions de la page illisibles");
    }

    void refuses() {
        QFETCH(Build, build);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        // Message and detail come from a single load of a single build, so they describe the same
        // refusal.
        const auto [refusal, found] = refusalOf(build());
        QCOMPARE(refusal, message);
        QCOMPARE(found, detail);
    }

    // The size check comes first: a valid PDF of one byte too many is refused, whatever it holds.
    void sizeIsCheckedBeforeParsing() {
        PdfFixture fixture;
        fixture.addPage(pointsForMM(100), pointsForMM(150));
        QByteArray bytes = fixture.write();
        // Shows that the PDF is valid before padding, so the next refusal can only come from what
        // was appended.
        QVERIFY(refusalOf(bytes).first == QStringLiteral("(accepted)"));
        bytes.append(QByteArray(20 * 1024 * 1024 + 1 - bytes.size(), '\n'));
        QCOMPARE(refusalOf(bytes).first, kUnreadable);
        // Back to exactly 20,971,520 bytes with the other newlines still there: acceptance here
        // shows that the padding itself was not the cause.
        bytes.chop(1);
        QCOMPARE(refusalOf(bytes).first, QStringLiteral("(accepted)"));
    }

    // Built without a detail, the error must give the bare sentence both through its own method
    // and through the free function.
    void errorTextIsTheMessage() {
        const LabelError error(kWrongFormat);
        QCOMPARE(error.textForm(), kWrongFormat);
        QCOMPARE(textFormOf(error), kWrongFormat);
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLabelDocument)
#include "test_label_document.moc"
