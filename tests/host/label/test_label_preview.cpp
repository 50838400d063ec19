// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/rasterize.h"
#include "label/render_preview.h"
#include "label/tspl.h"
#include "pdf_fixture.h"

#include <QImage>
#include <QTest>
#include <functional>

using label::LabelDocument;

namespace {

constexpr int kWidthDots = 800;
constexpr int kHeightDots = 1200;

// "x y w h re f" for a rectangle given in dots from the top left of a 100 × 150 mm page.
std::string dotRect(double x, double top, double width, double height) {
    return fillRect(pointsForDots(x), pointsForDots(kHeightDots - top - height),
                    pointsForDots(width), pointsForDots(height));
}

// Black bars 4 dots wide, 4 dots apart, over dots 80 to 720 and rows 300 to 700.
std::string bars() {
    std::string content = "0 g\n";
    for (int x = 80; x < 720; x += 8) {
        content += dotRect(x, 300, 4, 400);
    }
    return content;
}

// A label of bars under `over` (drawn last), with an image of bars /Im1 when `image`.
using Build = std::function<LabelDocument(bool withOverlay)>;

Build barsUnder(const std::string& over) {
    return [over](bool withOverlay) {
        PdfFixture fixture;
        fixture.addPage(pointsForMM(100), pointsForMM(150), bars() + (withOverlay ? over : ""));
        return label::load(fixture.write());
    };
}

// A 1-bit picture of bars, 100 × 60 pixels, drawn three times its size: the renderer smooths
// pictures enlarged less than four times, so its edges come out grey.
LabelDocument enlargedPicture(bool) {
    std::string samples;
    for (int y = 0; y < 60; ++y) {
        for (int byte = 0; byte < 13; ++byte) {
            samples += char(0x33);  // 2 black, 2 white…
        }
    }
    PdfFixture fixture;
    QPDFObjectHandle page = fixture.addPage(
        pointsForMM(100), pointsForMM(150),
        "q " + pdfNumber(pointsForDots(300)) + " 0 0 " + pdfNumber(pointsForDots(180)) + " " +
            pdfNumber(pointsForDots(101.3)) + " " + pdfNumber(pointsForDots(500.6)) +
            " cm /Im1 Do Q\n" + dotRect(20, 20, 40, 40));
    fixture.addImage(page, "Im1", 100, 60, 1, samples);
    return label::load(fixture.write());
}

// The dots that the stream tells the printer to print: 0 where it prints, 255 where it does not.
QByteArray streamDots(const QByteArray& stream) {
    const QByteArray lead = "BITMAP 0,0,";
    const qsizetype at = stream.indexOf(lead) + lead.size();
    const QList<QByteArray> numbers = stream.mid(at, 20).split(',');
    const int rowBytes = numbers.at(0).toInt();
    const int height = numbers.at(1).toInt();
    const qsizetype bitmap = at + numbers.at(0).size() + numbers.at(1).size() + 4;
    QByteArray dots(qsizetype(kWidthDots) * height, char(255));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < kWidthDots; ++x) {
            const uchar byte = uchar(stream.at(bitmap + qsizetype(y) * rowBytes + x / 8));
            if ((byte & (0x80 >> (x % 8))) == 0) {
                dots[qsizetype(y) * kWidthDots + x] = 0;
            }
        }
    }
    return dots;
}

QByteArray previewDots(const LabelDocument& document) {
    const QImage image = QImage::fromData(label::renderPreview(document), "PNG");
    if (image.format() != QImage::Format_Grayscale8 ||
        image.size() != QSize(kWidthDots, kHeightDots)) {
        return {};
    }
    QByteArray dots;
    for (int y = 0; y < image.height(); ++y) {
        dots += QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)), image.width());
    }
    return dots;
}

// Dots that print in `a` and not in `b`.
qint64 printedOnlyIn(const QByteArray& a, const QByteArray& b) {
    qint64 count = 0;
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i) {
        count += uchar(a[i]) < 128 && uchar(b[i]) >= 128;
    }
    return count;
}

}  // namespace

Q_DECLARE_METATYPE(Build)

class TestLabelPreview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The preview holds the dots that the printer prints, black or white, whatever grey the
    // drawing has: a light grey over black content prints white holes, and so shows them.
    void previewIsThePrintedDots_data() {
        QTest::addColumn<Build>("build");
        QTest::addColumn<bool>("holes");  // whether the overlay whitens printed dots
        // clang-format off
        QTest::addRow("0.75 grey band over bars")   << barsUnder("0.75 g\n" + dotRect(0, 450, 800, 100)) << true;
        QTest::addRow("0.75 grey DEMO over bars")   << barsUnder("BT /F1 160 Tf 0.75 g 30 210 Td (DEMO) Tj ET\n") << true;
        QTest::addRow("0.45 grey band over bars")   << barsUnder("0.45 g\n" + dotRect(0, 450, 800, 100)) << false;
        QTest::addRow("picture smoothed to grey")   << Build(enlargedPicture) << false;
        // clang-format on
    }

    void previewIsThePrintedDots() {
        QFETCH(Build, build);
        QFETCH(bool, holes);
        const LabelDocument document = build(true);
        const QByteArray raster = label::rasterize(document).pixels;
        const qint64 grey = std::count_if(raster.begin(), raster.end(),
                                          [](char g) { return uchar(g) != 0 && uchar(g) != 255; });
        QVERIFY2(grey > 0, "the drawing has grey dots");

        const QByteArray printed = streamDots(label::encodeTSPL(document));
        QCOMPARE(previewDots(document), printed);

        const QByteArray underneath = streamDots(label::encodeTSPL(build(false)));
        QCOMPARE(printedOnlyIn(underneath, printed) > 0, holes);
    }
};

QTEST_GUILESS_MAIN(TestLabelPreview)
#include "test_label_preview.moc"
