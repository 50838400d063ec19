// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/make_calibration_label.h"
#include "label/rasterize.h"
#include "label/tspl.h"
#include "pdf_fixture.h"

#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale>
#include <memory>
#include <thread>
#include <vector>

using label::LabelDocument;
using label::LabelRaster;

namespace {

// One-page label whose content is given in printer dots with the origin at the top left.
struct DotPage {
    // The defaults give a 100 × 150 mm label, since load() divides by 8 dots per millimetre: 800 /
    // 8 = 100 and 1200 / 8 = 150.
    qint64 widthDots = 800;
    qint64 heightDots = 1200;
    std::string content;

    // PDF measures y upwards from the bottom edge, so the rectangle's lower edge is the page
    // height minus top minus height. On a 1200-dot page, top 10 and height 24 put it 1166 dots
    // above the bottom. No colour is set here, so the fill uses whatever colour the content has
    // set before it, black by default.
    void fill(double x, double top, double width, double height) {
        content += fillRect(pointsForDots(x), pointsForDots(double(heightDots) - top - height),
                            pointsForDots(width), pointsForDots(height));
    }

    // Builds a new PDF from the content gathered so far, so each fill() has to come before this
    // call. Dividing by 8.0 rather than 8 keeps fractions of a millimetre: 813 dots become 101.625
    // mm, not 101.
    LabelDocument load() const {
        PdfFixture fixture;
        fixture.addPage(pointsForMM(widthDots / 8.0), pointsForMM(heightDots / 8.0), content);
        return label::load(fixture.write());
    }
};

LabelDocument blackPage(double widthPoints, double heightPoints) {
    PdfFixture fixture;
    // The rectangle runs 10 points past each edge, so the outermost dots are fully covered even
    // where the page is not a whole number of dots wide, such as 288 points, which is 812.8 dots.
    fixture.addPage(widthPoints, heightPoints,
                    fillRect(-10, -10, widthPoints + 20, heightPoints + 20));
    return label::load(fixture.write());
}

// Pixels hold one byte per dot, row after row with no padding, so row y starts at y * widthDots.
// The cast matters because a plain char may be signed: grey 128 would then read as -128 and pass
// the "< 128" tests as black.
uchar dot(const LabelRaster& raster, qint64 x, qint64 y) {
    return uchar(raster.pixels.at(y * raster.widthDots + x));
}

// Runs of printed dots (grey < 128) along one row or one column: {first dot, length}.
std::vector<std::pair<qint64, qint64>> runs(const LabelRaster& raster, qint64 fixed,
                                            bool alongRow) {
    std::vector<std::pair<qint64, qint64>> found;
    const qint64 length = alongRow ? raster.widthDots : raster.heightDots;
    qint64 start = -1;
    // The loop goes one step past the last dot, and that extra step counts as white. It closes a
    // run that touches the edge: with 800 dots and black dots 797 to 799, i = 800 records {797,
    // 3}. Testing i < length first keeps dot() from reading outside the raster.
    for (qint64 i = 0; i <= length; ++i) {
        const bool black =
            i < length && (alongRow ? dot(raster, i, fixed) : dot(raster, fixed, i)) < 128;
        if (black && start < 0) {
            start = i;
        } else if (!black && start >= 0) {
            // Runs are recorded as they end, so the list is in ascending order without overlaps,
            // and is empty for a line with nothing printed.
            found.push_back({start, i - start});
            start = -1;
        }
    }
    return found;
}

// mid() clips to the bytes there are, so a stream that is too short gives a shorter array and the
// caller's comparison fails instead of reading past the end.
QByteArray bitmapOf(const QByteArray& stream, qint64 headerSize, qint64 bitmapSize) {
    return stream.mid(headerSize, bitmapSize);
}

// A numeric punctuation with a decimal comma, for C++ streams.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    // The dot as thousands separator exposes a second kind of leak beside the decimal comma: a
    // stream that used this locale would write 1200 rows as "1.200".
    char do_thousands_sep() const override { return '.'; }
    // The string holds the byte value 3, not the character '3': numpunct reads each char as a
    // group size, here three digits.
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

class TestLabelRaster : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The worked sizes: a page filled with black prints every dot; row padding stays white.
    void workedSizes_data() {
        QTest::addColumn<double>("widthPoints");
        QTest::addColumn<double>("heightPoints");
        QTest::addColumn<qint64>("widthDots");
        QTest::addColumn<qint64>("heightDots");
        QTest::addColumn<QByteArray>("header");
        // The size is header plus bitmap plus the 13 bytes of "\r\nPRINT 1,1\r\n". For 100 x 150
        // mm that is 83 + 100 * 1200 + 13 = 120096.
        QTest::addColumn<qint64>("streamSize");
        QTest::addColumn<int>("lastRowByte");

        QTest::addRow("100 x 150 mm")
            << pointsForMM(100) << pointsForMM(150) << qint64(800) << qint64(1200)
            << QByteArray(
                   "SIZE 100.00 mm,150.00 mm\r\n"
                   "DIRECTION 0,0\r\nREFERENCE 0,0\r\nCLS\r\nBITMAP 0,0,100,1200,0,")
            << qint64(120096) << 0x00;
        // Here the size is not a whole number of dots: 101.6 mm * 8 = 812.8 rounds up to 813, and
        // 152.4 mm * 8 = 1219.2 rounds down to 1219. SIZE still states the exact millimetres. A
        // row takes 102 bytes, or 816 bits, so the last 3 bits are padding and stay 1, which gives
        // 0x07.
        QTest::addRow("4 x 6 in") << 288.0 << 432.0 << qint64(813) << qint64(1219)
                                  << QByteArray(
                                         "SIZE 101.60 mm,152.40 mm\r\n"
                                         "DIRECTION 0,0\r\nREFERENCE 0,0\r\nCLS\r\n"
                                         "BITMAP 0,0,102,1219,0,")
                                  << qint64(124434) << 0x07;
        QTest::addRow("95 x 145 mm")
            << pointsForMM(95) << pointsForMM(145) << qint64(760) << qint64(1160)
            << QByteArray(
                   "SIZE 95.00 mm,145.00 mm\r\n"
                   "DIRECTION 0,0\r\nREFERENCE 0,0\r\nCLS\r\n"
                   "BITMAP 0,0,95,1160,0,")
            << qint64(110294) << 0x00;
        QTest::addRow("105 x 155 mm")
            << pointsForMM(105) << pointsForMM(155) << qint64(840) << qint64(1240)
            << QByteArray(
                   "SIZE 105.00 mm,155.00 mm\r\n"
                   "DIRECTION 0,0\r\nREFERENCE 0,0\r\nCLS\r\n"
                   "BITMAP 0,0,105,1240,0,")
            << qint64(130296) << 0x00;
        QTest::addRow("98 x 150 mm")
            << pointsForMM(98) << pointsForMM(150) << qint64(784) << qint64(1200)
            << QByteArray(
                   "SIZE 98.00 mm,150.00 mm\r\n"
                   "DIRECTION 0,0\r\nREFERENCE 0,0\r\nCLS\r\n"
                   "BITMAP 0,0,98,1200,0,")
            << qint64(117694) << 0x00;
    }

    void workedSizes() {
        QFETCH(double, widthPoints);
        QFETCH(double, heightPoints);
        QFETCH(qint64, widthDots);
        QFETCH(qint64, heightDots);
        QFETCH(QByteArray, header);
        QFETCH(qint64, streamSize);
        QFETCH(int, lastRowByte);

        const LabelDocument document = blackPage(widthPoints, heightPoints);
        const LabelRaster raster = label::rasterize(document);
        QCOMPARE(raster.widthDots, widthDots);
        QCOMPARE(raster.heightDots, heightDots);
        // Exact zeros are required, not just values below the threshold, so a grey edge dot from a
        // partly covered column or row fails too.
        QCOMPARE(raster.pixels, QByteArray(widthDots * heightDots, char(0)));

        const QByteArray stream = label::encodeTSPL(document);
        QCOMPARE(stream.size(), streamSize);
        QCOMPARE(stream.left(header.size()), header);
        QVERIFY(stream.endsWith("\r\nPRINT 1,1\r\n"));
        // Rounds up to whole bytes: (813 + 7) / 8 = 102, while 800 dots need exactly 100.
        const qint64 rowBytes = (widthDots + 7) / 8;
        QByteArray row(rowBytes, char(0));
        // A cleared bit prints, so a black row is zeros except for the padding bits in its last
        // byte.
        row[rowBytes - 1] = char(lastRowByte);
        QCOMPARE(bitmapOf(stream, header.size(), rowBytes * heightDots), row.repeated(heightDots));
        QCOMPARE(label::encodeTSPL(document), stream);  // byte-identical every time
    }

    void blankPage() {
        PdfFixture fixture;
        fixture.addPage(pointsForMM(100), pointsForMM(150));
        const QByteArray stream = label::encodeTSPL(label::load(fixture.write()));
        // Compares the whole stream, header and trailer included. A white dot is a set bit, so the
        // empty page is 100 * 1200 = 120000 bytes of 0xFF.
        QCOMPARE(stream, QByteArray("SIZE 100.00 mm,150.00 mm\r\nDIRECTION 0,0\r\nREFERENCE "
                                    "0,0\r\nCLS\r\nBITMAP 0,0,100,1200,0,") +
                             QByteArray(120000, char(0xFF)) + QByteArray("\r\nPRINT 1,1\r\n"));
    }

    // One-dot squares in the four corners of the media box land in the four corner dots of the
    // raster, row 0 at the top, whatever the media box's origin or crop box.
    void cornerDots_data() {
        QTest::addColumn<double>("widthPoints");
        QTest::addColumn<double>("heightPoints");
        QTest::addColumn<double>("x0");
        QTest::addColumn<double>("y0");
        QTest::addColumn<QString>("cropBox");

        const double w = pointsForMM(100), h = pointsForMM(150);
        QTest::addRow("100 x 150 mm") << w << h << 0.0 << 0.0 << QString();
        QTest::addRow("4 x 6 in") << 288.0 << 432.0 << 0.0 << 0.0 << QString();
        QTest::addRow("media box not at the origin") << w << h << 100.25 << -300.5 << QString();
        // All four corners of the page lie outside this crop box, so drawing clipped to it would
        // lose every square.
        QTest::addRow("crop box inside the media box")
            << w << h << 0.0 << 0.0 << QStringLiteral("[50 60 150 200]");
        // This crop box holds only the bottom left corner and reaches beyond the page, so using it
        // in place of the media box would change which squares appear and where they land.
        QTest::addRow("crop box outside the media box")
            << w << h << 0.0 << 0.0 << QStringLiteral("[-50 -50 100 100]");
    }

    void cornerDots() {
        QFETCH(double, widthPoints);
        QFETCH(double, heightPoints);
        QFETCH(double, x0);
        QFETCH(double, y0);
        QFETCH(QString, cropBox);

        const double d = pointsForDots(1);
        // PDF rectangles are placed by their lower left corner, so the right and top squares start
        // one dot inside the far edges. Adding x0 and y0 keeps them in the corners when the media
        // box starts elsewhere.
        const double right = x0 + widthPoints - d, top = y0 + heightPoints - d;
        PdfFixture fixture;
        QPDFObjectHandle page =
            fixture.addPage(widthPoints, heightPoints,
                            fillRect(x0, top, d, d) + fillRect(right, top, d, d) +
                                fillRect(x0, y0, d, d) + fillRect(right, y0, d, d),
                            x0, y0);
        // The page handle refers to the object inside the fixture, so the key reaches the file as
        // long as it is set before write(). An empty string in the data row means no /CropBox at
        // all.
        if (!cropBox.isEmpty()) {
            page.replaceKey("/CropBox", QPDFObjectHandle::parse(cropBox.toStdString()));
        }
        const LabelDocument document = label::load(fixture.write());
        const LabelRaster raster = label::rasterize(document);
        const qint64 w = raster.widthDots, h = raster.heightDots;
        // Exactly four black dots: a clipped square would lower the count, and one spread over two
        // dots would raise it or leave its corner grey.
        QCOMPARE(raster.pixels.count(char(0)), 4);
        QCOMPARE(dot(raster, 0, 0), uchar(0));
        QCOMPARE(dot(raster, w - 1, 0), uchar(0));
        QCOMPARE(dot(raster, 0, h - 1), uchar(0));
        QCOMPARE(dot(raster, w - 1, h - 1), uchar(0));

        // Dot (0, 0) is bit 0x80 of the first bitmap byte.
        const QByteArray stream = label::encodeTSPL(document, raster);
        // Counts back from the end, because the header's length varies with the label size. The 13
        // bytes are the "\r\nPRINT 1,1\r\n" trailer, and (w + 7) / 8 * h is the bitmap.
        const qsizetype bitmapStart = stream.size() - 13 - (w + 7) / 8 * h;
        // Only the leftmost dot of this byte prints, so its top bit alone is cleared: 0xFF without
        // 0x80 is 0x7F.
        QCOMPARE(uchar(stream.at(bitmapStart)), uchar(0x7F));
        QCOMPARE(uchar(stream.at(bitmapStart + 1)), uchar(0xFF));
        // Encoding the document packs the drawn rows in place: the same stream as its raster.
        QCOMPARE(label::encodeTSPL(document), stream);
    }

    // Without antialiasing, bars keep their width at any sub-dot offset: a dot prints when its
    // centre is inside the bar. 3-dot bars stay 3 dots, 2.5-dot bars average 2.5 dots.
    void barWidths() {
        DotPage page;
        struct Bar {
            double start, width;
            qint64 band;  // row (vertical bars) or column (horizontal bars) crossing the bars
            bool vertical;
        };
        std::vector<Bar> bars;
        const double widths[] = {3.0, 2.5};
        for (int w = 0; w < 2; ++w) {
            // Ten offsets from 0.0 to 0.9 dot for each of the two widths give 20 bands, each with
            // bars of one width and one offset, so that a single row or column samples one case.
            for (int i = 0; i < 10; ++i) {
                const double offset = i / 10.0;
                const qint64 band = w * 10 + i;
                for (int k = 0; k < 19; ++k) {
                    // Vertical bars fill rows 10 to 604 and horizontal ones start at row 620, so
                    // the two sets never touch. The 40-dot and 28-dot steps leave wide white gaps,
                    // which keeps neighbouring bars from merging into one run.
                    const double x = 8 + 40 * k + offset;
                    page.fill(x, 10 + band * 30, widths[w], 24);
                    // The sampled row is the middle of the 24-dot bar, 12 dots from its top, well
                    // away from its ends. The horizontal bars below are sampled the same way, 15
                    // dots into their 30.
                    bars.push_back({x, widths[w], 10 + band * 30 + 12, true});
                    const double y = 620 + 28 * k + offset;
                    page.fill(10 + band * 38, y, 30, widths[w]);
                    bars.push_back({y, widths[w], 10 + band * 38 + 15, false});
                }
            }
        }
        const LabelRaster raster = label::rasterize(page.load());

        double sum[2] = {0, 0};
        int count[2] = {0, 0};
        for (const Bar& bar : bars) {
            const auto found = runs(raster, bar.band, bar.vertical);
            // Finds this bar's run among all those on the line. The point one dot after the bar's
            // start lies within the run for both widths and at any offset: a 2.5-dot bar at 8.9
            // prints dots 9 and 10, and 9.9 falls between 9 and 11.
            const auto match = std::find_if(found.begin(), found.end(), [&](auto run) {
                return run.first <= bar.start + 1 && run.first + run.second >= bar.start + 1;
            });
            QVERIFY2(match != found.end(), qPrintable(QString::number(bar.start)));
            const double centre = match->first + match->second / 2.0;
            // Snapping to whole dots may shift a bar by half a dot at most. A 3-dot bar at 8.4
            // prints dots 8 to 10, whose centre is 9.5 against a true 9.9.
            QVERIFY2(
                std::fabs(centre - (bar.start + bar.width / 2)) <= 0.5,
                qPrintable(
                    QStringLiteral("bar at %1 drawn from %2").arg(bar.start).arg(match->first)));
            if (bar.width == 3.0) {
                QVERIFY2(match->second == 3, qPrintable(QStringLiteral("3-dot bar at %1: %2 dots")
                                                            .arg(bar.start)
                                                            .arg(match->second)));
            }
            // The 2.5-dot bars can't be checked one by one, since they print 2 or 3 dots depending
            // on the offset: at 8.1 the centres 8.5, 9.5 and 10.5 are inside, at 8.6 only 9.5 and
            // 10.5. Their widths are summed and judged by the mean.
            const int w = bar.width == 3.0 ? 0 : 1;
            sum[w] += double(match->second);
            ++count[w];
        }
        // Two directions, ten offsets and 19 bars make 380 samples, which also guarantees that the
        // mean below does not divide by zero.
        QCOMPARE(count[1], 2 * 10 * 19);
        const double mean = sum[1] / count[1];
        QVERIFY2(std::fabs(mean - 2.5) <= 0.1, qPrintable(QString::number(mean)));
    }

    // A 203 dpi 1-bit picture of bars covering the page: the renderer interpolates pictures, but
    // after the threshold each dot takes the nearer picture pixel, so bars keep their width
    // (but at the one column where the half-pixel phase flips).
    void pictureBarWidths() {
        const int width = 800, height = 1200, rowBytes = width / 8;
        // The picture starts all white, as a set bit is white in a 1-bit grey image. Its 800 ×
        // 1200 pixels match the page's dots one for one.
        std::string samples(size_t(rowBytes) * height, char(0xFF));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The upper half has bars of 3 pixels every 7, the lower half bars of 2 every 5.
                // The first row of samples is the top of the picture, so raster rows 300 and 900
                // below fall in the middle of each half.
                if (y < height / 2 ? x % 7 < 3 : x % 5 < 2) {
                    samples[size_t(y) * rowBytes + x / 8] &= char(~(0x80 >> (x % 8)));
                }
            }
        }
        const double w = pointsForMM(100), h = pointsForMM(150);
        PdfFixture fixture;
        // A PDF image is drawn in a unit square, so the matrix scales it by the page's width and
        // height to cover the whole page.
        QPDFObjectHandle page = fixture.addPage(
            w, h, "q " + pdfNumber(w) + " 0 0 " + pdfNumber(h) + " 0 0 cm /Im1 Do Q\n");
        fixture.addImage(page, "Im1", width, height, 1, samples);
        const LabelRaster raster = label::rasterize(label::load(fixture.write()));

        for (const auto& [row, barWidth] : {std::pair{300, 3}, std::pair{900, 2}}) {
            const auto found = runs(raster, row, true);
            const auto exact = std::count_if(found.begin(), found.end(),
                                             [&](auto run) { return run.second == barWidth; });
            QVERIFY2(found.size() >= size_t(width / (barWidth == 3 ? 7 : 5)), "bars missing");
            // Two runs may differ. With a period of 7, the last bar starts at pixel 798 and is cut
            // to 2 dots by the edge, which uses one of them and leaves one for the phase flip.
            // With a period of 5, the 160 bars fit exactly.
            QVERIFY2(found.size() - size_t(exact) <= 2,
                     qPrintable(QStringLiteral("%1 of %2 bars of %3 dots changed")
                                    .arg(found.size() - exact)
                                    .arg(found.size())
                                    .arg(barWidth)));
        }
    }

    // Labels are encoded on a worker thread while previews are made on the main thread.
    void concurrentCalls() {
        const LabelDocument calibration = label::makeCalibrationLabel(100, 150);
        // The expected values are made on this thread before any worker starts, so the workers
        // only read them.
        const QByteArray expectedStream = label::encodeTSPL(calibration);
        const QByteArray expectedPdf = calibration.pdf;
        std::vector<std::thread> threads;
        // Each thread writes to its own element, so no lock is needed. The vector must keep its
        // size while they run, since a reallocation would move the counters under them.
        std::vector<int> failures(4, 0);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 3; ++i) {
                    // An exception leaving a thread function ends the whole process, so it is
                    // counted as a failure instead. The test macros stay out of the threads too:
                    // results are compared on the main thread after every join.
                    try {
                        const LabelDocument made = label::makeCalibrationLabel(100, 150);
                        failures[t] += made.pdf != expectedPdf;
                        failures[t] += label::encodeTSPL(label::load(made.pdf)) != expectedStream;
                    } catch (...) {
                        ++failures[t];
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        QCOMPARE(failures, std::vector<int>(4, 0));
    }

    // The drawing is laid over white paper by the pipeline itself; every dot comes out as
    // Poppler's own renderer gives it, grey levels included: opaque and grey fills, strokes,
    // text, and fills that are partly transparent, over paper and over each other.
    void sameGreyAsPoppler_data() {
        QTest::addColumn<QString>("content");
        QTest::addRow("opaque fills, grey levels") << QStringLiteral(
            "0 g 31.3 40.7 100.1 60.3 re f 0.3 g 90.2 80.9 70.4 90.6 re f "
            "0.62 g 150.5 200.1 90.3 30.2 re f 0.9 g 20.3 300.7 200.2 40.1 re f");
        QTest::addRow("strokes and text") << QStringLiteral(
            "0.45 G 3.3 w 20.1 20.2 m 250.3 390.7 l S 0 g BT /F1 23.7 Tf "
            "30.4 350.2 Td (Commande 12345) Tj ET 0.5 g BT /F1 9.1 Tf 40.3 "
            "100.7 Td (Colis 1/2) Tj ET");
        // The second square overlaps the first, and the quarter-opaque band crosses the second, so
        // blending is compared over bare paper and over dots that are already grey.
        QTest::addRow("partly transparent fills") << QStringLiteral(
            "/Half gs 0 g 30.3 30.7 150.1 150.3 re f 0.2 g 90.2 90.9 "
            "150.4 150.6 re f /Quarter gs 0.5 g 10.5 200.1 260.3 60.2 re f");
    }

    void sameGreyAsPoppler() {
        QFETCH(QString, content);
        const double width = pointsForMM(100), height = pointsForMM(150);
        PdfFixture fixture;
        QPDFObjectHandle page = fixture.addPage(width, height, content.toStdString());
        // The content names /Half and /Quarter, so both must be in the page's resources before
        // write(). /ca sets the opacity of fills only.
        page.getKey("/Resources")
            .replaceKey("/ExtGState", QPDFObjectHandle::parse("<< /Half << /ca 0.5 >> "
                                                              "/Quarter << /ca 0.25 >> >>"));
        const LabelDocument document = label::load(fixture.write());
        const LabelRaster raster = label::rasterize(document);
        const QByteArray expected = popplerGrey(document.pdf, 800, 1200, width, height);
        // Equal sizes are checked first because the loop indexes both arrays by the length of one.
        QCOMPARE(expected.size(), raster.pixels.size());
        qsizetype differing = 0, grey = 0;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            differing += expected[i] != raster.pixels[i];
            grey += uchar(raster.pixels[i]) != 0 && uchar(raster.pixels[i]) != 255;
        }
        // No tolerance is allowed: a difference of one grey level in a single dot fails.
        QCOMPARE(differing, 0);
        QVERIFY(grey > 0);  // grey levels are there to compare
    }

    // Grey 127 prints and grey 128 does not, both drawn by the renderer and given directly.
    void threshold() {
        DotPage page;
        // These levels are 127 / 255 and 128 / 255, the two values on either side of the
        // threshold. Each fills half of the 100 mm width, so the boundary falls between columns
        // 399 and 400.
        page.content = "0.4980392156862745 g\n" +
                       fillRect(0, 0, pointsForMM(50), pointsForMM(150)) +
                       "0.5019607843137255 g\n" +
                       fillRect(pointsForMM(50), 0, pointsForMM(50), pointsForMM(150));
        const LabelDocument document = page.load();
        const LabelRaster raster = label::rasterize(document);
        QCOMPARE(dot(raster, 399, 600), uchar(127));
        QCOMPARE(dot(raster, 400, 600), uchar(128));
        const QByteArray row = QByteArray(50, char(0x00)) + QByteArray(50, char(0xFF));
        // The header of a 100 × 150 mm label is 83 bytes long, and the bitmap after it is 100 *
        // 1200 = 120000 bytes.
        QCOMPARE(label::encodeTSPL(document).mid(83, 120000), row.repeated(1200));

        // 11 dots: grey levels around the threshold; the 5 padding bits of byte 2 stay white.
        LabelRaster given;
        given.widthDots = 11;
        given.heightDots = 2;
        // Two rows of 11. In the first, 0, 127, 128, 255, 1, 200, 126, 129 give the bits 00110101,
        // or 0x35, and 64, 250, 127 give 010 plus five padding ones, or 0x5F. In the second only
        // the last dot prints: 0xFF, then 11011111, or 0xDF.
        const uchar levels[] = {0,   127, 128, 255, 1,   200, 126, 129, 64,  250, 127,
                                255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0};
        given.pixels = QByteArray(reinterpret_cast<const char*>(levels), sizeof levels);
        const QByteArray stream = label::encodeTSPL(document, given);
        // The bitmap's dimensions come from the raster passed in, not from the document, which
        // would give 100 bytes by 1200 rows.
        QVERIFY(stream.contains("BITMAP 0,0,2,2,0,"));
        const QByteArray bitmap = stream.mid(stream.indexOf("0,0,2,2,0,") + 10, 4);
        QCOMPARE(bitmap, QByteArray("\x35\x5F\xFF\xDF", 4));
    }

    // Annotations are drawn as a printer would: with their Print flag, never when Hidden,
    // whatever NoView says.
    void annotationsFollowPrintRules_data() {
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("printed");
        QTest::addRow("not for print (0)") << 0 << false;
        QTest::addRow("print (4)") << 4 << true;
        // 36 is Print (4) plus NoView (32), and 6 below is Print plus Hidden (2).
        QTest::addRow("print and no view (36)") << 36 << true;
        QTest::addRow("print and hidden (6)") << 6 << false;
    }

    void annotationsFollowPrintRules() {
        QFETCH(int, flags);
        QFETCH(bool, printed);
        // A field widget over [100 100 200 200] whose appearance fills its box in black; the page
        // itself draws a short line in a corner.
        const std::string page = "0 0 m 5 5 l S\n";
        const std::string appearance = "0 g 0 0 100 100 re f\n";
        // References such as "5 0 R" follow the order of this list: 1 catalog, 2 page tree, 3
        // page, 4 page content, 5 widget, 6 its appearance. Inserting an object means renumbering
        // them.
        const QByteArray pdf = handWrittenPdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdfNumber(pointsForMM(100)) + " " +
                 pdfNumber(pointsForMM(150)) +
                 "] /Resources << >> /Contents 4 0 R /Annots [5 0 R] >>",
             "<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "\nendstream",
             "<< /Type /Annot /Subtype /Widget /FT /Tx /T (code) /Rect [100 100 200 200] /F " +
                 std::to_string(flags) + " /P 3 0 R /AP << /N 6 0 R >> >>",
             "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length " +
                 std::to_string(appearance.size()) + " >>\nstream\n" + appearance + "\nendstream"});
        const LabelRaster raster = label::rasterize(label::load(pdf));
        // The box's centre, (150, 150) points from the bottom left.
        const qint64 x = std::llround(150.0 / 72.0 * 25.4 * 8.0), y = 1200 - x;
        QCOMPARE(dot(raster, x, y) < 128, printed);
        // Column 123 is about 44 points from the left, while the box starts at 100, so it stays
        // white whatever the flags.
        QCOMPARE(dot(raster, x - 300, y) < 128, false);  // beside the box
    }

    void drawingFailures_data() {
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<double>("widthMM");
        QTest::addColumn<QString>("message");
        QTest::addRow("not a PDF")
            << QByteArray("%PDF-1.4 nothing else") << 100.0 << QStringLiteral("PDF illisible.");
        // The PDF bytes are empty in this row and the next, yet the message expected is the one
        // for a failed rendering, not for an unreadable file: the size has to be refused before
        // the bytes are parsed.
        QTest::addRow("no dots") << QByteArray() << 0.0
                                 << QStringLiteral("Rendu PDF indisponible.");
        QTest::addRow("ten metres")
            << QByteArray() << 10000.0 << QStringLiteral("Rendu PDF indisponible.");
    }

    void drawingFailures() {
        QFETCH(QByteArray, pdf);
        QFETCH(double, widthMM);
        QFETCH(QString, message);
        for (auto encode : {false, true}) {
            try {
                // The document is put together by hand, without label::load(), so that sizes and
                // bytes reach the drawing code unchecked.
                const LabelDocument document{pdf, widthMM, 150.0};
                encode ? void(label::encodeTSPL(document)) : void(label::rasterize(document));
                // Reached only when nothing was thrown. An exception of another type is not caught
                // here and fails the test by escaping.
                QFAIL("drawn");
            } catch (const label::LabelError& error) {
                QCOMPARE(error.message(), message);
            }
        }
    }

    // Numbers in the stream and in PDF files never follow the process locale.
    void commaLocale() {
        QTemporaryDir locales;
        const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
        if (localedef.isEmpty()) {
            QSKIP("localedef is needed to make a comma-decimal locale");
        }
        // localedef reads its character maps from the locales package, which a minimal system
        // lacks although it has localedef itself.
        QVERIFY2(QFile::exists(QStringLiteral("/usr/share/i18n/charmaps/ANSI_X3.4-1968.gz")) ||
                     QFile::exists(QStringLiteral("/usr/share/i18n/charmaps/ANSI_X3.4-1968")),
                 "the comma-decimal locale needs localedef's character maps: install the "
                 "package locales (scripts/setup does)");
        QFile source(locales.filePath(QStringLiteral("comma")));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write(
            "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
            "END LC_NUMERIC\n");
        source.close();
        // Only LC_NUMERIC is defined; localedef warns about the others and exits with 1.
        QProcess make;
        make.setStandardOutputFile(QProcess::nullDevice());
        make.setStandardErrorFile(QProcess::nullDevice());
        make.start(localedef, {QStringLiteral("-c"), QStringLiteral("-i"), source.fileName(),
                               QStringLiteral("-f"), QStringLiteral("ANSI_X3.4-1968"),
                               locales.filePath(QStringLiteral("xx_XX"))});
        // Checks only that localedef ran and ended within 30 seconds. Whether the locale is usable
        // shows when setlocale() loads it below.
        QVERIFY(make.waitForFinished(30000));
        const QByteArray oldPath = qgetenv("LOCPATH");
        // Copied into a string because a later setlocale() call may overwrite the text that the
        // returned pointer refers to.
        const std::string oldNumeric = std::setlocale(LC_NUMERIC, nullptr);
        const std::locale oldGlobal;
        // Must come before setlocale(), which looks for xx_XX in this directory.
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        const bool comma = std::setlocale(LC_NUMERIC, "xx_XX") != nullptr;
        // The new std::locale owns the facet and deletes it, so nothing else may. Together with
        // the lines around it, this puts a decimal comma into all three sources of number
        // formatting: C functions, C++ streams and Qt.
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        char probe[16];
        // Records what the C library prints while the locale is active. Without "101,60" here, the
        // checks below would pass without having tested anything.
        std::snprintf(probe, sizeof probe, "%.2f", 101.6);

        LabelDocument metric, inches;
        QByteArray metricStream, inchesStream;
        // A failed check returns from the test at once and would leave the comma locale on for
        // later tests. So this block only collects results, and exceptions are swallowed: the
        // streams then stay empty and the checks fail after the locale is restored.
        try {
            PdfFixture fixture;
            fixture.addPage(pointsForMM(100), pointsForMM(150));
            metric = label::load(fixture.write());
            metricStream = label::encodeTSPL(metric);
            inches = label::makeCalibrationLabel(101.6, 152.4);
            inchesStream = label::encodeTSPL(inches);
        } catch (...) {
        }
        std::setlocale(LC_NUMERIC, oldNumeric.c_str());
        std::locale::global(oldGlobal);
        QLocale::setDefault(QLocale::c());
        // qgetenv() gives a null array for an unset variable and an empty one for a variable set
        // to nothing, so each state is put back as it was.
        if (oldPath.isNull()) {
            qunsetenv("LOCPATH");
        } else {
            qputenv("LOCPATH", oldPath);
        }

        QVERIFY2(comma, "the comma-decimal locale could not be made with localedef");
        QCOMPARE(QByteArray(probe), QByteArray("101,60"));
        QCOMPARE(metric.widthMM, 100.0);
        QVERIFY(metricStream.startsWith("SIZE 100.00 mm,150.00 mm\r\n"));
        QVERIFY(metricStream.contains("BITMAP 0,0,100,1200,0,"));
        QVERIFY(std::fabs(inches.widthMM - 101.6) < 1e-9);
        QVERIFY(inchesStream.startsWith("SIZE 101.60 mm,152.40 mm\r\n"));
        // The size in dots holds as well: 101.6 mm gives 813 dots, or 102 bytes a row, and 152.4
        // mm gives 1219 rows. A number cut short at its comma would change these.
        QVERIFY(inchesStream.contains("BITMAP 0,0,102,1219,0,"));
        // Drawn exactly as under the C locale: the renderer read the same numbers.
        QCOMPARE(inchesStream, label::encodeTSPL(label::makeCalibrationLabel(101.6, 152.4)));
    }
};

QTEST_GUILESS_MAIN(TestLabelRaster)
#include "test_label_raster.moc"
