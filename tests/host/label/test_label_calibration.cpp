// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/make_calibration_label.h"
#include "label/rasterize.h"
#include "label/render_preview.h"
#include "label/tspl.h"

#include <poppler-document.h>
#include <poppler-page.h>
#include <QImage>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using label::LabelDocument;
using label::LabelRaster;

namespace {

// The text lines of page 1, top to bottom, as a reader extracts them from the PDF.
QStringList textLines(const QByteArray& pdf) {
    // Poppler reads from the caller's buffer without copying it, so `pdf` has to stay alive and
    // unchanged as long as `document` and `page` are used. The returned lines are decoded copies
    // and do not depend on it.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(pdf.constData(), int(pdf.size())));
    std::unique_ptr<poppler::page> page(document->create_page(0));
    // An empty rectangle selects the whole page. The physical layout keeps lines in their places
    // on the page, which is what makes the order top to bottom.
    const poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
    QStringList lines;
    for (const QString& line :
         QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).split(u'\n')) {
        // Blank lines and the spaces that the physical layout puts in for indentation are dropped,
        // so comparisons depend on the words and their order, not on horizontal placement.
        if (!line.trimmed().isEmpty()) {
            lines.append(line.trimmed());
        }
    }
    return lines;
}

// Pixels are stored row by row, one byte per dot, dark values low: 127 counts as black, 128 as
// white. Without the cast to uchar, a white 255 could read as -1 where char is signed and count as
// black. Coordinates must lie inside the raster, since x equal to widthDots would read the first
// dot of the next row.
bool black(const LabelRaster& raster, qint64 x, qint64 y) {
    return uchar(raster.pixels.at(y * raster.widthDots + x)) < 128;
}

// Centres of the runs of printed dots along a row (or a column), between two positions.
std::vector<double> runCentres(const LabelRaster& raster, qint64 fixed, bool alongRow, qint64 from,
                               qint64 to) {
    std::vector<double> centres;
    qint64 start = -1;
    for (qint64 i = from; i <= to; ++i) {
        // The loop goes one step past the range, where `on` is forced to false, so a run touching
        // the end is still closed; position `to` itself is not sampled.
        const bool on = i < to && (alongRow ? black(raster, i, fixed) : black(raster, fixed, i));
        if (on && start < 0) {
            start = i;
        } else if (!on && start >= 0) {
            // `i` is the first blank dot after the run, so dots 50, 51 and 52 give (50 + 53) / 2 =
            // 51.5, the middle of the stroke with dot edges as coordinates.
            centres.push_back((start + i) / 2.0);
            start = -1;
        }
    }
    return centres;
}

// Bands of rows that hold printed dots inside the frame, as {first row, last row}.
std::vector<std::pair<qint64, qint64>> inkBands(const LabelRaster& raster) {
    std::vector<std::pair<qint64, qint64>> bands;
    const qint64 margin = 30;  // the frame is 6 pt (17 dots) from each edge
    // Skipping the margin on all four sides matters because the vertical strokes of the frame
    // would otherwise ink row after row and merge everything into one band.
    for (qint64 y = margin; y < raster.heightDots - margin; ++y) {
        bool ink = false;
        for (qint64 x = margin; x < raster.widthDots - margin && !ink; ++x) {
            ink = black(raster, x, y);
        }
        // One blank row is enough to start a new band: ink in rows 40, 41 and 43 gives {40, 41}
        // and {43, 43}.
        if (ink && (bands.empty() || bands.back().second != y - 1)) {
            bands.push_back({y, y});
        } else if (ink) {
            bands.back().second = y;
        }
    }
    return bands;
}

// Converts PDF points to dots at 203.2 dots per inch, which is exactly 8 per mm. The fraction is
// cut off, not rounded: 28 pt is 79.02 dots and gives 79, 46 pt is 129.8 and gives 129.
qint64 dots(double points) {
    return qint64(points / 72.0 * 203.2);
}

}  // namespace

class TestLabelCalibration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sizes_data() {
        QTest::addColumn<double>("widthMM");
        QTest::addColumn<double>("heightMM");
        QTest::addColumn<QString>("sizeLine");
        QTest::addColumn<qint64>("widthDots");
        QTest::addColumn<qint64>("heightDots");
        QTest::addColumn<qint64>("streamSize");
        // At 8 dots per mm the size is 800 × 1200. One bit per dot makes 100 bytes per row, 120000
        // for the bitmap, and 96 more for the rest of the stream.
        QTest::addRow("100 x 150 mm")
            << 100.0 << 150.0 << QStringLiteral("100.0 × 150.0 mm · 1 exemplaire") << qint64(800)
            << qint64(1200) << qint64(120096);
        // 812.8 dots round up to 813 and 1219.2 round down to 1219. Each row is padded to whole
        // bytes, 102 for 813 dots, so the bitmap takes 124338 bytes and the stream again 96 more.
        QTest::addRow("4 x 6 in") << 101.6 << 152.4
                                  << QStringLiteral("101.6 × 152.4 mm · 1 exemplaire")
                                  << qint64(813) << qint64(1219) << qint64(124434);
    }

    void sizes() {
        QFETCH(double, widthMM);
        QFETCH(double, heightMM);
        QFETCH(QString, sizeLine);
        QFETCH(qint64, widthDots);
        QFETCH(qint64, heightDots);
        QFETCH(qint64, streamSize);

        const LabelDocument document = label::makeCalibrationLabel(widthMM, heightMM);
        QVERIFY(std::fabs(document.widthMM - widthMM) < 1e-9);
        QVERIFY(std::fabs(document.heightMM - heightMM) < 1e-9);
        // Loading must hand back the same bytes, and drawing twice must give identical files; a
        // creation time or random identifier in the PDF would break the second comparison.
        QCOMPARE(label::load(document.pdf).pdf, document.pdf);
        QCOMPARE(label::makeCalibrationLabel(widthMM, heightMM).pdf, document.pdf);

        // Every text in order, French characters included, read back from the PDF itself.
        QCOMPARE(textLines(document.pdf),
                 QStringList({QStringLiteral("Brivel Print"),
                              QStringLiteral("Test USB direct · Haut de l’étiquette"), sizeLine,
                              QStringLiteral("Test v2 · Fond blanc attendu"),
                              QStringLiteral("Carré 20 × 20 mm"), QStringLiteral("Règle : 50 mm"),
                              QStringLiteral("Vérifier taille, orientation et contraste."),
                              QStringLiteral("Bas de l’étiquette")}));

        const LabelRaster raster = label::rasterize(document);
        QCOMPARE(raster.widthDots, widthDots);
        QCOMPARE(raster.heightDots, heightDots);
        QCOMPARE(label::encodeTSPL(document).size(), streamSize);

        // The preview is the raster itself as an 8-bit greyscale PNG.
        const QByteArray png = label::renderPreview(document);
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        // Offset 24 follows the 8-byte signature, the length and type of the first chunk (4 + 4)
        // and the width and height (4 + 4).
        QCOMPARE(int(png.at(24)), 8);  // bit depth
        QCOMPARE(int(png.at(25)), 0);  // colour type: greyscale, no alpha
        const QImage image = QImage::fromData(png, "PNG");
        QCOMPARE(image.format(), QImage::Format_Grayscale8);
        QCOMPARE(image.size(), QSize(int(widthDots), int(heightDots)));
        // QImage pads its scan lines to 4 bytes, so an 813-dot row occupies 816 there but 813 in
        // the raster. Rows are therefore compared one at a time over the image width.
        for (int y = 0; y < image.height(); ++y) {
            QCOMPARE(
                QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)), image.width()),
                raster.pixels.mid(y * widthDots, widthDots));
        }
    }

    // Dot geometry of the drawing: square 160 × 160 dots, ruler 400 dots with a tick every 40,
    // texts hanging from the top edge and the bottom marker in the bottom rows.
    void geometry_data() {
        QTest::addColumn<double>("widthMM");
        QTest::addColumn<double>("heightMM");
        QTest::addRow("100 x 150 mm") << 100.0 << 150.0;
        QTest::addRow("4 x 6 in") << 101.6 << 152.4;
    }

    void geometry() {
        QFETCH(double, widthMM);
        QFETCH(double, heightMM);
        const LabelRaster raster = label::rasterize(label::makeCalibrationLabel(widthMM, heightMM));
        // PDF heights count from the bottom edge and raster rows from the top, hence the `rows -
        // dots(...)` form below.
        const double h = heightMM * 72 / 25.4;  // page height in points
        const qint64 rows = raster.heightDots;

        // Square: origin (18, H − 180), sides 56.693 pt. Strokes are measured at their centres.
        const qint64 squareRow = rows - dots(h - 180 + 28);
        const auto across = runCentres(raster, squareRow, true, 30, 300);
        QCOMPARE(across.size(), size_t(2));
        QVERIFY2(std::fabs(across[1] - across[0] - 160) <= 1,
                 qPrintable(QString::number(across[1] - across[0])));
        QVERIFY(std::fabs(across[0] - 18 * 203.2 / 72) <= 1);
        // The column runs through the middle of the square, and the row range extends beyond its
        // top and bottom sides so both strokes are caught whole.
        const auto down =
            runCentres(raster, dots(18 + 28), false, rows - dots(h - 110), rows - dots(h - 185));
        QCOMPARE(down.size(), size_t(2));
        QVERIFY2(std::fabs(down[1] - down[0] - 160) <= 1,
                 qPrintable(QString::number(down[1] - down[0])));

        // Ruler: a line 400 dots long at 100 pt from the bottom, with 11 ticks 40 dots apart.
        const qint64 rulerRow = rows - 1 - qint64(100 * 203.2 / 72);
        qint64 first = -1, last = -1;
        for (qint64 x = 30; x < 600; ++x) {
            // The thin line may fall on either of two neighbouring rows, so both are examined.
            // Only the outermost printed dots are kept, and `last + 1 - first` counts both ends.
            if (black(raster, x, rulerRow) || black(raster, x, rulerRow + 1)) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        QVERIFY2(std::abs(last + 1 - first - 400) <= 2,
                 qPrintable(QString::number(last + 1 - first)));
        // 2.5 pt below the ruler line, the row crosses the ticks without touching the line, which
        // would join them into one run. Eleven ticks leave ten gaps of 40 dots, the full 400.
        const auto ticks = runCentres(raster, rows - dots(97.5), true, 30, 600);
        QCOMPARE(ticks.size(), size_t(11));
        for (size_t k = 1; k < ticks.size(); ++k) {
            QVERIFY2(std::fabs(ticks[k] - ticks[k - 1] - 40) <= 1,
                     qPrintable(QString::number(ticks[k] - ticks[k - 1])));
        }

        // Title and top marker in the top rows; "Bas de l’étiquette" in the bottom rows.
        const auto bands = inkBands(raster);
        // A failed QVERIFY leaves the test function, so the indexing below runs only when the
        // bands exist.
        QVERIFY(bands.size() >= 8);
        // Each window allows room above and below a text position: for the title, 22 pt above and
        // 6 pt below 40 pt, which is rows 50 to 129.
        QVERIFY2(bands[0].first >= dots(40 - 22) && bands[0].second <= dots(40 + 6), "title");
        QVERIFY2(bands[1].first >= dots(61 - 10) && bands[1].second <= dots(61 + 3), "top marker");
        QVERIFY2(bands.back().first >= rows - dots(28 + 10) &&
                     bands.back().second <= rows - dots(28 - 3),
                 "bottom marker");
    }

    void unsupportedPaper_data() {
        QTest::addColumn<double>("widthMM");
        QTest::addColumn<double>("heightMM");
        QTest::addRow("100 x 152.4") << 100.0 << 152.4;
        QTest::addRow("150 x 100") << 150.0 << 100.0;
        QTest::addRow("101.6 x 150") << 101.6 << 150.0;
        // A deviation of 1e-7 mm must already be refused, so sizes may not be snapped to the
        // nearest paper.
        QTest::addRow("nearly 100 x 150") << 100.0000001 << 150.0;
        // Every ordered comparison with NaN is false, so a check that only refuses differences
        // above a limit would let this one through.
        QTest::addRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 150.0;
    }

    void unsupportedPaper() {
        QFETCH(double, widthMM);
        QFETCH(double, heightMM);
        try {
            label::makeCalibrationLabel(widthMM, heightMM);
            QFAIL("drawn");
        } catch (const label::LabelError& error) {
            QCOMPARE(error.message(), QStringLiteral("Format papier non pris en charge."));
        }
    }

    void previewOfUnreadableDocument() {
        try {
            // The document is built directly, without label::load, so the error has to come out of
            // renderPreview itself.
            label::renderPreview(LabelDocument{QByteArray("not a PDF"), 100.0, 150.0});
            QFAIL("previewed");
        } catch (const label::LabelError& error) {
            QCOMPARE(error.message(), QStringLiteral("PDF illisible."));
        }
    }
};

// Runs with a QCoreApplication only, so drawing and previewing have to work without a GUI
// application or a display.
QTEST_GUILESS_MAIN(TestLabelCalibration)
#include "test_label_calibration.moc"
