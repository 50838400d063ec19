// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/rasterize.h"
#include "pdf_fixture.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using label::LabelDocument;
using label::LabelRaster;

namespace {

constexpr qint64 kWidth = 800, kHeight = 1200;

// A 100 × 150 mm label whose content is given in printer dots, origin at the top left.
struct DotPage {
    std::string content;

    // One rectangle, filled on its own.
    void fill(double x, double top, double width, double height) {
        content += fillRect(pointsForDots(x), pointsForDots(double(kHeight) - top - height),
                            pointsForDots(width), pointsForDots(height));
    }
    // One rectangle added to the current path, filled later with "f".
    void add(double x, double top, double width, double height) {
        content += pdfNumber(pointsForDots(x)) + " " +
                   pdfNumber(pointsForDots(double(kHeight) - top - height)) + " " +
                   pdfNumber(pointsForDots(width)) + " " + pdfNumber(pointsForDots(height)) +
                   " re\n";
    }

    // One straight line from (x0, top0) to (x1, top1), `width` dots wide, stroked with the cap
    // given (0 butt, 1 round, 2 projecting).
    void stroke(double x0, double top0, double x1, double top1, double width, int cap) {
        content += "q " + std::to_string(cap) + " J " + pdfNumber(pointsForDots(width)) + " w " +
                   pdfNumber(pointsForDots(x0)) + " " +
                   pdfNumber(pointsForDots(double(kHeight) - top0)) + " m " +
                   pdfNumber(pointsForDots(x1)) + " " +
                   pdfNumber(pointsForDots(double(kHeight) - top1)) + " l S Q\n";
    }

    // A closed outline through points given in dots, added to the current path.
    void outline(const std::vector<std::pair<double, double>>& points) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            content += pdfNumber(pointsForDots(points[i].first)) + " " +
                       pdfNumber(pointsForDots(double(kHeight) - points[i].second)) +
                       (i == 0 ? " m " : " l ");
        }
        content += "h\n";
    }

    LabelDocument load() const {
        PdfFixture fixture;
        fixture.addPage(pointsForMM(100), pointsForMM(150), content);
        return label::load(fixture.write());
    }
};

bool black(const QByteArray& grey, qint64 x, qint64 y) {
    return uchar(grey.at(y * kWidth + x)) < 128;
}

// Runs of printed dots along one row or one column: {first dot, length}.
std::vector<std::pair<qint64, qint64>> runs(const QByteArray& grey, qint64 fixed, bool alongRow) {
    std::vector<std::pair<qint64, qint64>> found;
    const qint64 length = alongRow ? kWidth : kHeight;
    qint64 start = -1;
    for (qint64 i = 0; i <= length; ++i) {
        const bool on = i < length && (alongRow ? black(grey, i, fixed) : black(grey, fixed, i));
        if (on && start < 0) {
            start = i;
        } else if (!on && start >= 0) {
            found.push_back({start, i - start});
            start = -1;
        }
    }
    return found;
}

// Code 128 for "BRIVEL-12345" as zint 2.11 writes it: one character per module.
const char kCode128[] =
    "110100100001000101100011000101110110001000101110101100010001101000100011011101"
    "001101110010011100110101110111101110110111010111011000111100100101100011101011";

// The modules of a symbol, row by row, as zint lists them ("--dump": hexadecimal digits of four
// modules, first module in the high bit).
std::vector<std::string> moduleRows(const QByteArray& dump) {
    std::vector<std::string> rows;
    for (const QByteArray& line : dump.split('\n')) {
        std::string row;
        for (const char c : line) {
            const int value = QByteArray(1, c).toInt(nullptr, 16);
            if (std::isxdigit(uchar(c))) {
                for (int bit = 3; bit >= 0; --bit) {
                    row += (value >> bit) & 1 ? '1' : '0';
                }
            }
        }
        if (!row.empty()) {
            rows.push_back(row);
        }
    }
    return rows;
}

// Draws `rows` of modules `module` dots wide, from (x, y) dots: one rectangle per run of dark
// modules in each row, all in one path, rows `rowHeight` dots high.
void drawModules(DotPage& page, const std::vector<std::string>& rows, double x, double y,
                 double module, double rowHeight) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string& row = rows[r];
        for (std::size_t c = 0; c < row.size();) {
            if (row[c] != '1') {
                ++c;
                continue;
            }
            std::size_t end = c;
            while (end < row.size() && row[end] == '1') {
                ++end;
            }
            page.add(x + double(c) * module, y + double(r) * rowHeight, double(end - c) * module,
                     rowHeight);
            c = end;
        }
    }
    page.content += "f\n";
}

// A grey picture of the dots in the box, for the barcode readers.
bool writePgm(const QString& path, const QByteArray& grey, qint64 x0, qint64 y0, qint64 width,
              qint64 height) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(QStringLiteral("P5\n%1 %2\n255\n").arg(width).arg(height).toLatin1());
    for (qint64 y = y0; y < y0 + height; ++y) {
        // Printed or not, as the printer makes it.
        QByteArray row = grey.mid(y * kWidth + x0, width);
        for (char& value : row) {
            value = uchar(value) < 128 ? char(0) : char(255);
        }
        file.write(row);
    }
    return true;
}

// Which readers find `expected` in the picture: 1 zbarimg, 2 ZXingReader.
int readersFinding(const QString& path, const QByteArray& expected) {
    int found = 0;
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    const QString zxing = QStandardPaths::findExecutable(QStringLiteral("ZXingReader"));
    for (const auto& [program, arguments, flag] :
         {std::tuple{zbar, QStringList{QStringLiteral("-q"), QStringLiteral("--raw"), path}, 1},
          std::tuple{zxing, QStringList{path}, 2}}) {
        if (program.isEmpty()) {
            continue;
        }
        QProcess reader;
        reader.start(program, arguments);
        reader.waitForFinished(30000);
        if (reader.readAllStandardOutput().contains(expected)) {
            found |= flag;
        }
    }
    return found;
}

// Ghostscript's drawing of `pdf` at the printer's resolution, one grey byte per dot (black 0),
// or nothing where Ghostscript is not installed.
QByteArray ghostscriptGrey(const QByteArray& pdf, const QString& folder) {
    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    if (gs.isEmpty()) {
        return {};
    }
    const QString in = folder + QStringLiteral("/label.pdf");
    const QString out = folder + QStringLiteral("/gs.pgm");
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) {
        return {};
    }
    file.close();
    QProcess process;
    process.start(gs, {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                       QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=pgmraw"),
                       QStringLiteral("-dGraphicsAlphaBits=1"), QStringLiteral("-dTextAlphaBits=1"),
                       QStringLiteral("-r203.2"), QStringLiteral("-o"), out, in});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return {};
    }
    QFile picture(out);
    if (!picture.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray all = picture.readAll();
    // "P5", the width, the height and the largest value, each after white space and any
    // "#" comment line, then one byte of white space and the rows.
    QList<QByteArray> fields;
    qint64 at = 0;
    while (fields.size() < 4 && at < all.size()) {
        const char c = all.at(at);
        if (c == '#') {
            while (at < all.size() && all.at(at) != '\n') {
                ++at;
            }
        } else if (std::isspace(uchar(c))) {
            ++at;
        } else {
            qint64 end = at;
            while (end < all.size() && !std::isspace(uchar(all.at(end)))) {
                ++end;
            }
            fields << all.mid(at, end - at);
            at = end;
        }
    }
    if (fields.size() < 4 || fields[0] != "P5") {
        return {};
    }
    const qint64 w = fields[1].toLongLong(), h = fields[2].toLongLong();
    const qint64 start = at + 1;
    if (all.size() < start + w * h) {
        return {};
    }
    QByteArray grey(kWidth * kHeight, char(255));
    for (qint64 y = 0; y < std::min(h, kHeight); ++y) {
        for (qint64 x = 0; x < std::min(w, kWidth); ++x) {
            grey[y * kWidth + x] = all.at(start + y * w + x);
        }
    }
    return grey;
}

QString readerNames(int found) {
    QStringList names;
    if (found & 1) {
        names << QStringLiteral("zbar");
    }
    if (found & 2) {
        names << QStringLiteral("ZXing");
    }
    return names.isEmpty() ? QStringLiteral("-") : names.join(QLatin1Char('+'));
}

}  // namespace

class TestLabelBarcodes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Two rectangles sharing an edge print as one: no white dot between them wherever the edge
    // falls, a dot centre included, filled one by one or as one path, across or along the rows.
    void sharedEdges_data() {
        QTest::addColumn<double>("edge");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<bool>("onePath");
        QTest::addRow("column edge on a dot centre") << 102.5 << true << false;
        QTest::addRow("column edge on a dot centre, one path") << 102.5 << true << true;
        QTest::addRow("row edge on a dot centre") << 102.5 << false << false;
        QTest::addRow("row edge on a dot centre, one path") << 102.5 << false << true;
        QTest::addRow("column edge at 0.3 dot") << 102.3 << true << false;
        QTest::addRow("row edge at 0.7 dot") << 102.7 << false << false;
        QTest::addRow("row edge far down the page") << 1002.5 << false << false;
        QTest::addRow("column edge far right") << 702.5 << true << false;
    }

    void sharedEdges() {
        QFETCH(double, edge);
        QFETCH(bool, vertical);
        QFETCH(bool, onePath);
        DotPage page;
        // 2.5 dots on either side of the edge, 40 dots long, crossed at dot 120.
        const double from = edge - 2.5;
        for (int i = 0; i < 2; ++i) {
            const double start = from + 2.5 * i;
            if (vertical) {
                onePath ? page.add(start, 100, 2.5, 40) : page.fill(start, 100, 2.5, 40);
            } else {
                onePath ? page.add(100, start, 40, 2.5) : page.fill(100, start, 40, 2.5);
            }
        }
        if (onePath) {
            page.content += "f\n";
        }
        const QByteArray grey = label::rasterize(page.load()).pixels;
        for (qint64 line = 101; line < 139; ++line) {
            const auto found = runs(grey, line, vertical);
            QVERIFY2(
                found.size() == 1,
                qPrintable(QStringLiteral("%1 runs across line %2").arg(found.size()).arg(line)));
            // 5 dots wide: the two rectangles together, neither wider nor narrower.
            QCOMPARE(found.front().second, qint64(5));
            QVERIFY(std::fabs(double(found.front().first) - from) <= 0.5);
        }
    }

    // Code 128 at every module width and at whole and half-dot offsets, bars drawn as
    // rectangles: every bar and space keeps its width within a dot (rounded, never widened by a
    // whole dot), and its edges stay within half a dot of the drawn ones.
    void code128Widths_data() {
        QTest::addColumn<double>("module");
        QTest::addColumn<double>("offset");
        for (const double module : {1.0, 1.5, 2.0, 2.4, 2.5, 2.64, 3.0}) {
            for (const double offset : {0.0, 0.5, 0.25}) {
                QTest::addRow("%.2f dots, offset %.2f", module, offset) << module << offset;
            }
        }
    }

    void code128Widths() {
        QFETCH(double, module);
        QFETCH(double, offset);
        const std::string modules = kCode128;
        const double x0 = 40 + offset;
        DotPage page;
        drawModules(page, {modules}, x0, 100, module, 80);
        const QByteArray grey = label::rasterize(page.load()).pixels;

        // The drawn elements (bars and spaces), in dots.
        std::vector<std::pair<double, double>> elements;
        for (std::size_t c = 0; c < modules.size();) {
            std::size_t end = c;
            while (end < modules.size() && modules[end] == modules[c]) {
                ++end;
            }
            elements.push_back({x0 + double(c) * module, double(end - c) * module});
            c = end;
        }
        for (const qint64 row : {101, 140, 179}) {
            std::vector<std::pair<qint64, qint64>> printed;  // bars and spaces between them
            const auto bars = runs(grey, row, true);
            for (std::size_t i = 0; i < bars.size(); ++i) {
                printed.push_back(bars[i]);
                if (i + 1 < bars.size()) {
                    printed.push_back({bars[i].first + bars[i].second,
                                       bars[i + 1].first - bars[i].first - bars[i].second});
                }
            }
            QCOMPARE(printed.size(), elements.size());
            for (std::size_t i = 0; i < elements.size(); ++i) {
                const auto [start, width] = elements[i];
                const QString where = QStringLiteral("element %1 (%2 dots at %3): %4 dots at %5")
                                          .arg(i)
                                          .arg(width)
                                          .arg(start)
                                          .arg(printed[i].second)
                                          .arg(printed[i].first);
                QVERIFY2(std::fabs(double(printed[i].second) - width) < 1.0, qPrintable(where));
                QVERIFY2(std::fabs(double(printed[i].first) - start) <= 0.5, qPrintable(where));
            }
        }
    }

    // Rules thinner than a dot print one dot thick along their whole length, wherever they
    // fall; rules of a whole number of dots keep it.
    void thinRules_data() {
        QTest::addColumn<double>("points");
        QTest::addColumn<double>("offset");
        QTest::addColumn<qint64>("dots");
        QTest::addRow("0.1 pt at a dot boundary") << 0.1 << 0.0 << qint64(1);
        QTest::addRow("0.1 pt over a dot centre") << 0.1 << 0.4 << qint64(1);
        QTest::addRow("0.1 pt past a dot centre") << 0.1 << 0.6 << qint64(1);
        QTest::addRow("0.1 pt at the end of a dot") << 0.1 << 0.85 << qint64(1);
        QTest::addRow("0.25 pt over a dot boundary") << 0.25 << 0.8 << qint64(1);
        QTest::addRow("one dot across a boundary") << pointsForDots(1) << 0.5 << qint64(1);
        QTest::addRow("two dots from a dot centre") << pointsForDots(2) << 0.5 << qint64(2);
    }

    void thinRules() {
        QFETCH(double, points);
        QFETCH(double, offset);
        QFETCH(qint64, dots);
        const double thickness = points / pointsForDots(1);
        DotPage page;
        page.fill(200 + offset, 100, thickness, 300);  // upright
        page.fill(300, 500 + offset, 300, thickness);  // across
        const QByteArray grey = label::rasterize(page.load()).pixels;
        for (qint64 along = 101; along < 399; ++along) {
            const auto row = runs(grey, along, true);
            QCOMPARE(row.size(), std::size_t(1));
            QCOMPARE(row.front().second, dots);
            QVERIFY(std::abs(row.front().first - 200) <= 1);
            const auto column = runs(grey, 300 + along - 100, false);
            QCOMPARE(column.size(), std::size_t(1));
            QCOMPARE(column.front().second, dots);
            QVERIFY(std::abs(column.front().first - 500) <= 1);
        }
    }

    // A frame drawn as two rectangles, the inner one a hole (even-odd), or as one outline around
    // a group of modules, prints the dots of the same shape filled rectangle by rectangle.
    void outlines_data() {
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("evenOdd");
        for (const double offset : {0.0, 0.5, 0.25}) {
            QTest::addRow("frame, even-odd, offset %.2f", offset) << offset << true;
            QTest::addRow("frame, nonzero, offset %.2f", offset) << offset << false;
        }
    }

    void outlines() {
        QFETCH(double, offset);
        QFETCH(bool, evenOdd);
        const double o = 100.0 + offset;
        DotPage outlined, filled;
        // The frame: 2.5 dots thick, 50 across.
        outlined.add(o, o, 50, 50);
        if (evenOdd) {
            outlined.add(o + 2.5, o + 2.5, 45, 45);
        } else {
            // The hole drawn the other way round.
            const double a = o + 2.5, b = o + 47.5;
            outlined.outline({{a, a}, {b, a}, {b, b}, {a, b}});
        }
        outlined.content += evenOdd ? "f*\n" : "f\n";
        // An L of modules 2.5 dots wide as one outline, beside the frame.
        const double l = 200.0 + offset;
        outlined.outline({{l, l},
                          {l + 2.5, l},
                          {l + 2.5, l + 5},
                          {l + 7.5, l + 5},
                          {l + 7.5, l + 7.5},
                          {l, l + 7.5}});
        outlined.content += "f\n";
        filled.fill(o, o, 50, 2.5);
        filled.fill(o, o + 47.5, 50, 2.5);
        filled.fill(o, o + 2.5, 2.5, 45);
        filled.fill(o + 47.5, o + 2.5, 2.5, 45);
        filled.fill(l, l, 2.5, 5);
        filled.fill(l, l + 5, 7.5, 2.5);
        const QByteArray ours = label::rasterize(outlined.load()).pixels;
        const QByteArray expected = label::rasterize(filled.load()).pixels;
        qint64 differing = 0;
        for (qint64 i = 0; i < ours.size(); ++i) {
            differing += (uchar(ours.at(i)) < 128) != (uchar(expected.at(i)) < 128) ? 1 : 0;
        }
        QCOMPARE(differing, qint64(0));
    }

    // A bar drawn as a straight line prints the dots of the same bar filled as a rectangle: one
    // stroke per module of a Code 128, side by side, leaves no white seam where two meet on a dot
    // centre and no bar wider or narrower than its rectangle, across or along the rows, with
    // butt or projecting caps. Round caps stay the renderer's.
    void strokedBars_data() {
        QTest::addColumn<double>("module");
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<int>("cap");
        for (const double module : {0.35, 1.0, 1.5, 2.0, 2.4, 2.5, 2.64, 3.0}) {
            for (const double offset : {0.0, 0.5, 0.25}) {
                QTest::addRow("%.2f dots, offset %.2f, across", module, offset)
                    << module << offset << true << 0;
                QTest::addRow("%.2f dots, offset %.2f, along", module, offset)
                    << module << offset << false << 0;
            }
        }
        QTest::addRow("2.50 dots, offset 0.00, projecting caps") << 2.5 << 0.0 << true << 2;
        QTest::addRow("2.64 dots, offset 0.50, projecting caps, along")
            << 2.64 << 0.5 << false << 2;
    }

    void strokedBars() {
        QFETCH(double, module);
        QFETCH(double, offset);
        QFETCH(bool, vertical);
        QFETCH(int, cap);
        DotPage stroked, filled;
        const double start = 40.0 + offset, length = 60.0;
        // A projecting cap reaches half the line's width past each end.
        const double reach = cap == 2 ? module / 2.0 : 0.0;
        for (std::size_t i = 0; kCode128[i] != '\0'; ++i) {
            if (kCode128[i] != '1') {
                continue;
            }
            const double at = start + double(i) * module, middle = at + module / 2.0;
            if (vertical) {
                stroked.stroke(middle, 100, middle, 100 + length, module, cap);
                filled.fill(at, 100 - reach, module, length + 2 * reach);
            } else {
                stroked.stroke(100, middle, 100 + length, middle, module, cap);
                filled.fill(100 - reach, at, length + 2 * reach, module);
            }
        }
        const QByteArray ours = label::rasterize(stroked.load()).pixels;
        const QByteArray expected = label::rasterize(filled.load()).pixels;
        qint64 differing = 0;
        for (qint64 i = 0; i < ours.size(); ++i) {
            differing += (uchar(ours.at(i)) < 128) != (uchar(expected.at(i)) < 128) ? 1 : 0;
        }
        QCOMPARE(differing, qint64(0));
    }

    // Symbols written by zint and drawn as one rectangle per run of dark modules in each row,
    // read back from the printed dots by zbarimg and ZXingReader where they are installed:
    // whatever a reader finds in Poppler's or Ghostscript's drawing of the same page (without
    // antialiasing, at the printer's resolution), it finds in ours.
    // A QR code at 2.5 dots per module, whose module edges fall on dot centres, reads.
    void decodes_data() {
        QTest::addColumn<int>("symbology");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<double>("module");
        QTest::addColumn<double>("offset");
        const struct {
            const char* name;
            int symbology;  // zint's number
            const char* data;
            const char* expected;
        } symbols[] = {
            {"Code 128", 20, "BRIVEL-12345", "BRIVEL-12345"},
            {"Code 39", 8, "BRIVEL 123", "BRIVEL 123"},
            {"EAN-13", 13, "590123412345", "590123412345"},
            {"GS1-128", 16, "[01]03453120000011[10]AB12", "03453120000011"},
            {"QR", 58, "https://brivel.example/c/123", "brivel.example/c/123"},
            {"DataMatrix", 71, "BRIVEL 0123456789", "BRIVEL 0123456789"},
            {"PDF417", 55, "BRIVEL PRINT 0123456789", "BRIVEL PRINT 0123456789"},
        };
        for (const auto& symbol : symbols) {
            for (const double module : {1.0, 1.5, 2.0, 2.4, 2.5, 2.64, 3.0}) {
                for (const double offset : {0.0, 0.5}) {
                    QTest::addRow("%s %.2f dots, offset %.1f", symbol.name, module, offset)
                        << symbol.symbology << QString::fromLatin1(symbol.data)
                        << QByteArray(symbol.expected) << module << offset;
                }
            }
        }
    }

    void decodes() {
        QFETCH(int, symbology);
        QFETCH(QString, data);
        QFETCH(QByteArray, expected);
        QFETCH(double, module);
        QFETCH(double, offset);
        const QString zint = QStandardPaths::findExecutable(QStringLiteral("zint"));
        if (zint.isEmpty() ||
            (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty() &&
             QStandardPaths::findExecutable(QStringLiteral("ZXingReader")).isEmpty())) {
            QSKIP("zint, zbarimg or ZXingReader missing (zint, zbar-tools, zxing-cpp-tools)");
        }
        QProcess writer;
        writer.start(zint, {QStringLiteral("-b"), QString::number(symbology), QStringLiteral("-d"),
                            data, QStringLiteral("--dump")});
        QVERIFY(writer.waitForFinished(30000));
        const std::vector<std::string> rows = moduleRows(writer.readAllStandardOutput());
        QVERIFY(!rows.empty());

        // 1D symbols are 80 dots high; PDF417 rows 3 modules; matrix rows 1 module.
        const bool linear = rows.size() == 1;
        const double rowHeight = linear ? 80.0 : symbology == 55 ? 3.0 * module : module;
        const double quiet = 10.0 * module;
        const double x0 = 16 + quiet + offset, y0 = 16 + quiet + offset;
        DotPage page;
        drawModules(page, rows, x0, y0, module, rowHeight);
        const LabelDocument document = page.load();
        const qint64 width = std::min<qint64>(
            kWidth, qint64(std::ceil(x0 + double(rows.front().size()) * module + quiet + 16)));
        const qint64 height = std::min<qint64>(
            kHeight, qint64(std::ceil(y0 + double(rows.size()) * rowHeight + quiet + 16)));

        QTemporaryDir dir;
        const QString ours = dir.filePath(QStringLiteral("ours.pgm"));
        const QString reference = dir.filePath(QStringLiteral("poppler.pgm"));
        QVERIFY(writePgm(ours, label::rasterize(document).pixels, 0, 0, width, height));
        QVERIFY(
            writePgm(reference,
                     popplerGrey(document.pdf, kWidth, kHeight, pointsForMM(100), pointsForMM(150)),
                     0, 0, width, height));
        const int readOurs = readersFinding(ours, expected);
        int readReference = readersFinding(reference, expected);
        int readGhostscript = 0;
        const QByteArray ghostscript = ghostscriptGrey(QByteArray(document.pdf), dir.path());
        if (!ghostscript.isEmpty()) {
            const QString drawn = dir.filePath(QStringLiteral("ghostscript.pgm"));
            QVERIFY(writePgm(drawn, ghostscript, 0, 0, width, height));
            readGhostscript = readersFinding(drawn, expected);
        }
        qInfo("%s: ours %s, Poppler %s, Ghostscript %s", QTest::currentDataTag(),
              qPrintable(readerNames(readOurs)), qPrintable(readerNames(readReference)),
              qPrintable(readerNames(readGhostscript)));
        readReference |= readGhostscript;
        QVERIFY2(
            (readReference & ~readOurs) == 0,
            qPrintable(QStringLiteral("read from the reference drawings by %1, from ours by %2")
                           .arg(readerNames(readReference), readerNames(readOurs))));
        if (symbology == 58 && module == 2.5) {
            QVERIFY(readOurs != 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestLabelBarcodes)
#include "test_label_barcodes.moc"
