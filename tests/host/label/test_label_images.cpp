// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/image_damage.h"
#include "label/rasterize.h"
#include "label/render_preview.h"
#include "label/tspl.h"
#include "pdf_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>
#include <random>

using label::LabelDocument;
using label::LabelRaster;

namespace {

const double kWidth = pointsForMM(100);
const double kHeight = pointsForMM(150);

// An image and where the page draws it.
struct Picture {
    int width = 800;
    int height = 1200;
    std::string dictionary;  // /ColorSpace, /BitsPerComponent, /Decode…
    std::string samples;     // packed rows
    std::string placement;   // the cm operator placing it
};

// The page drawing the picture alone, or with an operator that changes nothing on paper but
// makes the page more than one image, so that Poppler draws it.
LabelDocument pageOf(const Picture& picture, bool forcePoppler) {
    PdfFixture fixture;
    QPDFObjectHandle page = fixture.addPage(
        kWidth, kHeight,
        std::string(forcePoppler ? "0 g " : "") + "q " + picture.placement + " /Im1 Do Q\n");
    QPDFObjectHandle image = fixture.pdf().newStream(picture.samples);
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(picture.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(picture.height));
    QPDFObjectHandle more = QPDFObjectHandle::parse("<< " + picture.dictionary + " >>");
    for (const auto& key : more.getKeys()) {
        dict.replaceKey(key, more.getKey(key));
    }
    QPDFObjectHandle resources = page.getKey("/Resources");
    resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    resources.getKey("/XObject").replaceKey("/Im1", image);
    return label::load(fixture.write());
}

std::string fullPage() {
    return pdfNumber(kWidth) + " 0 0 " + pdfNumber(kHeight) + " 0 0 cm";
}

// Random packed samples of `bits` bits for a width × height × components picture.
std::string randomSamples(int width, int height, int components, int bits, unsigned seed) {
    std::mt19937 random(seed);
    const size_t rowBytes = (size_t(width) * components * bits + 7) / 8;
    std::string samples(rowBytes * size_t(height), '\0');
    for (char& byte : samples) {
        byte = char(random() & 0xFF);
    }
    return samples;
}

// Grey 0 (black) where the 1-bit picture's bit is 0, 255 elsewhere: what a 1:1 page must give.
QByteArray dotsOfBits(const Picture& picture) {
    QByteArray dots(qsizetype(picture.width) * picture.height, char(255));
    const int rowBytes = (picture.width + 7) / 8;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const uchar byte = uchar(picture.samples[size_t(y * rowBytes + x / 8)]);
            if ((byte & (0x80 >> (x % 8))) == 0) {
                dots[qsizetype(y) * picture.width + x] = char(0);
            }
        }
    }
    return dots;
}

qsizetype differing(const QByteArray& a, const QByteArray& b) {
    qsizetype count = qAbs(a.size() - b.size());
    for (qsizetype i = 0; i < qMin(a.size(), b.size()); ++i) {
        count += a[i] != b[i];
    }
    return count;
}

QByteArray bitmapOf(const QByteArray& stream) {
    return stream.mid(stream.indexOf(",0,") + 3);
}

// A 200 × 300 grey picture of stripes and a gradient, as baseline JPEG.
std::string jpegOfStripes() {
    QImage picture(200, 300, QImage::Format_Grayscale8);
    for (int y = 0; y < picture.height(); ++y) {
        uchar* row = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            row[x] = uchar((y / 10) % 2 == 0 ? x : 255 - x);
        }
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    return buffer.data().toStdString();
}

// The JPEG with its frame header announcing `height` rows.
std::string withFrameHeight(std::string jpeg, int height) {
    const size_t frame = jpeg.find("\xFF\xC0");
    if (frame != std::string::npos) {
        jpeg[frame + 5] = char(height >> 8);
        jpeg[frame + 6] = char(height & 0xFF);
    }
    return jpeg;
}

// A one-page label drawing image /Im1 (this dictionary, these raw bytes) over the whole page,
// alone (sampled directly) or after a small filled rectangle (drawn by Poppler). Written by hand
// so that the image's bytes reach the file as they are. `extraObject`, when given, is object 6.
QByteArray imageLabel(const std::string& dictionary, const std::string& data, bool withRectangle,
                      const std::string& extraObject = {}) {
    const std::string content = std::string(withRectangle ? "0 0 10 10 re f " : "") + "q " +
                                pdfNumber(kWidth) + " 0 0 " + pdfNumber(kHeight) +
                                " 0 0 cm /Im1 Do Q\n";
    std::vector<std::string> bodies{
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdfNumber(kWidth) + " " +
            pdfNumber(kHeight) + "] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /XObject /Subtype /Image " + dictionary + " /Length " +
            std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream"};
    if (!extraObject.empty()) {
        bodies.push_back(extraObject);
    }
    return handWrittenPdf(bodies);
}

// A stream object holding these bytes as they are.
std::string rawStreamObject(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// `value` in `bytes` bytes, most significant first.
std::string bigEndian(quint64 value, int bytes) {
    std::string out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out += char((value >> shift) & 0xFF);
    }
    return out;
}

// The 200 × 300 grey stripes compressed by opj_compress as a JP2 file (".jp2") or a bare
// codestream (".j2k", in tiles of 100 × 100); empty where the tool is not installed.
std::string openJpegOfStripes(const QString& suffix) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("opj_compress"));
    QTemporaryDir dir;
    if (tool.isEmpty() || !dir.isValid()) {
        return {};
    }
    std::string pgm = "P5\n200 300\n255\n";
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 200; ++x) {
            pgm += char((y / 10) % 2 == 0 ? x : 255 - x);
        }
    }
    QFile input(dir.filePath(QStringLiteral("stripes.pgm")));
    if (!input.open(QIODevice::WriteOnly) ||
        input.write(pgm.data(), qint64(pgm.size())) != qint64(pgm.size())) {
        return {};
    }
    input.close();
    const QString output = dir.filePath(QStringLiteral("stripes") + suffix);
    QStringList arguments{QStringLiteral("-i"), input.fileName(), QStringLiteral("-o"), output};
    if (suffix == QStringLiteral(".j2k")) {
        arguments << QStringLiteral("-t") << QStringLiteral("100,100");
    }
    QProcess compress;
    compress.start(tool, arguments);
    if (!compress.waitForFinished(30000) || compress.exitCode() != 0) {
        return {};
    }
    QFile result(output);
    if (!result.open(QIODevice::ReadOnly)) {
        return {};
    }
    return result.readAll().toStdString();
}

// The codestream (bare or inside a JP2 file) with its SIZ marker announcing `height` rows.
std::string withCodestreamHeight(std::string jpx, int height) {
    const size_t siz = jpx.find(std::string("\xFF\x4F\xFF\x51", 4));
    if (siz != std::string::npos && siz + 22 <= jpx.size()) {
        const std::string origin = jpx.substr(siz + 18, 4);  // YOsiz
        quint64 offset = 0;
        for (const char byte : origin) {
            offset = offset << 8 | uchar(byte);
        }
        jpx.replace(siz + 10, 4, bigEndian(offset + quint64(height), 4));
    }
    return jpx;
}

// The JP2 file with its image header box announcing `height` rows.
std::string withHeaderBoxHeight(std::string jp2, int height) {
    const size_t ihdr = jp2.find("ihdr");
    if (ihdr != std::string::npos && ihdr + 8 <= jp2.size()) {
        jp2.replace(ihdr + 4, 4, bigEndian(quint64(height), 4));
    }
    return jp2;
}

// A minimal codestream written by hand: SOC, SIZ (one 8-bit component, image and tile from
// `origin` to `origin` + 200 × 300), COD, QCD, one tile-part (SOT with `psot`, or its real
// length when below 0; SOD; a few bytes), EOC. Not decodable, but right for every check.
std::string handCodestream(quint64 width = 200, quint64 height = 300, qint64 psot = -1,
                           quint64 origin = 0) {
    std::string out = "\xFF\x4F";
    out += "\xFF\x51" + bigEndian(41, 2) + bigEndian(0, 2) + bigEndian(origin + width, 4) +
           bigEndian(origin + height, 4) + bigEndian(origin, 4) + bigEndian(origin, 4) +
           bigEndian(width, 4) + bigEndian(height, 4) + bigEndian(origin, 4) +
           bigEndian(origin, 4) + bigEndian(1, 2) + std::string{char(7), char(1), char(1)};
    out += "\xFF\x52" + bigEndian(12, 2) + std::string{char(0), char(0)} + bigEndian(1, 2) +
           std::string{char(0), char(5), char(4), char(4), char(0), char(1)};
    out += "\xFF\x5C" + bigEndian(19, 2) + char(0x40) + std::string(16, char(0x48));
    const std::string body = std::string("\xFF\x93") + "\x80\x80\x80\x80\x80\x80";
    out += "\xFF\x90" + bigEndian(10, 2) + bigEndian(0, 2) +
           bigEndian(psot < 0 ? 12 + body.size() : quint64(psot), 4) + char(0) + char(1);
    return out + body + "\xFF\xD9";
}

// A JP2 box: its length, its type, its content.
std::string box(const std::string& type, const std::string& content) {
    return bigEndian(8 + content.size(), 4) + type + content;
}

// How the JP2 file writes its codestream box's length.
enum class CodestreamBox { Exact, ToTheEnd, Extended };

// A JP2 file around `codestream`, its image header box announcing width × height.
std::string jp2Of(const std::string& codestream, quint64 width = 200, quint64 height = 300,
                  CodestreamBox form = CodestreamBox::Exact) {
    std::string out = bigEndian(12, 4) + "jP  \x0D\x0A\x87\x0A";
    out += box("ftyp", "jp2 " + bigEndian(0, 4) + "jp2 ");
    out += box("jp2h", box("ihdr", bigEndian(height, 4) + bigEndian(width, 4) + bigEndian(1, 2) +
                                       std::string{char(7), char(7), char(0), char(0)}) +
                           box("colr", std::string{char(1), char(0), char(0)} + bigEndian(17, 4)));
    switch (form) {
        case CodestreamBox::Exact:
            return out + box("jp2c", codestream);
        case CodestreamBox::ToTheEnd:
            return out + bigEndian(0, 4) + "jp2c" + codestream;
        case CodestreamBox::Extended:
            return out + bigEndian(1, 4) + "jp2c" + bigEndian(16 + codestream.size(), 8) +
                   codestream;
    }
    return out;
}

// One segment of an embedded JBIG2 stream, for page 1: its number, its type, the segments it
// refers to, its data (and a data length of its own when `length` is given).
std::string jbig2Segment(quint32 number, int type, const std::string& data,
                         const std::vector<quint32>& referred = {},
                         std::optional<quint64> length = std::nullopt, bool longPage = false) {
    std::string out = bigEndian(number, 4) + char(type | (longPage ? 0x40 : 0));
    if (referred.size() <= 4) {
        out += char(referred.size() << 5);
    } else {
        out += bigEndian(7ULL << 29 | referred.size(), 4) +
               std::string((referred.size() + 8) / 8, '\0');
    }
    const int referenceBytes = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    for (const quint32 segment : referred) {
        out += bigEndian(segment, referenceBytes);
    }
    out += bigEndian(1, longPage ? 4 : 1);
    return out + bigEndian(length ? *length : data.size(), 4) + data;
}

// A page information segment's data: width × height, no striping unless the height is unknown.
std::string jbig2PageInformation(quint64 width, quint64 height) {
    const bool striped = height == 0xFFFFFFFF;
    return bigEndian(width, 4) + bigEndian(height, 4) + bigEndian(0, 4) + bigEndian(0, 4) +
           char(0) + bigEndian(striped ? 0x8000 | 300 : 0, 2);
}

// A page of width × height, empty: its page information, then its end when asked (Poppler
// reports an end-of-page segment as unknown, so the pages that it draws have none).
std::string jbig2Page(quint64 width = 200, quint64 height = 300, bool withEnd = false) {
    return jbig2Segment(0, 48, jbig2PageInformation(width, height)) +
           (withEnd ? jbig2Segment(1, 49, "") : std::string());
}

QString refusalOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const label::LabelError& error) {
        return error.message();
    }
    return QStringLiteral("(accepted)");
}

// The answer for the label, alone on its page (the direct path) and with a rectangle over it
// (drawn by Poppler), both when it is loaded and encoded and when it is drawn without the
// structure checks.
void expectEverywhere(const std::function<QByteArray(bool withRectangle)>& labelOf,
                      const QString& message) {
    for (const bool withRectangle : {false, true}) {
        const QByteArray pdf = labelOf(withRectangle);
        QCOMPARE(refusalOf([&] { label::encodeTSPL(label::load(pdf)); }), message);
        const LabelDocument unchecked{pdf, 100.0, 150.0};
        QCOMPARE(refusalOf([&] { label::rasterize(unchecked); }), message);
    }
}

// What the image checks say of one image of 200 × 300 with this filter, these bytes and, for
// JBIG2, these global segments.
QString checkOf(const std::string& filter, const std::string& data, const std::string& globals) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle image = pdf.newStream(data);
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(200));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(300));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    dict.replaceKey("/BitsPerComponent",
                    QPDFObjectHandle::newInteger(filter == "/JPXDecode" ? 8 : 1));
    dict.replaceKey("/Filter", QPDFObjectHandle::newName(filter));
    if (!globals.empty()) {
        QPDFObjectHandle parameters = QPDFObjectHandle::newDictionary();
        parameters.replaceKey("/JBIG2Globals", pdf.makeIndirectObject(pdf.newStream(globals)));
        dict.replaceKey("/DecodeParms", parameters);
    }
    return refusalOf([&] { label::detail::checkOneImage(image, true); });
}

// Random bytes, the same for the same seed.
std::string garbage(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& byte : out) {
        byte = char(random() & 0xFF);
    }
    return out;
}

const QString kTruncated = QStringLiteral("Image endommagée dans le PDF : données tronquées.");
const QString kInconsistent = QStringLiteral("Image endommagée dans le PDF : en-tête incohérent.");
const QString kAccepted = QStringLiteral("(accepted)");
// For garbage: any of the three above, as long as the check returns.
const QString kEither = QStringLiteral("(refused or accepted)");

}  // namespace

class TestLabelImages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A 1-bit picture at one picture pixel per dot comes out bit for bit, whoever draws it.
    void oneToOneIsExact_data() {
        QTest::addColumn<bool>("forcePoppler");
        QTest::addRow("sampled directly") << false;
        QTest::addRow("drawn by Poppler") << true;
    }

    void oneToOneIsExact() {
        QFETCH(bool, forcePoppler);
        const Picture picture{800, 1200, "/ColorSpace /DeviceGray /BitsPerComponent 1",
                              randomSamples(800, 1200, 1, 1, 5), fullPage()};
        const LabelRaster raster = label::rasterize(pageOf(picture, forcePoppler));
        QCOMPARE(raster.widthDots, 800);
        QCOMPARE(differing(raster.pixels, dotsOfBits(picture)), 0);
    }

    // Pictures without vector drawing, at one pixel per dot: the direct sampling and Poppler
    // give the same raster, grey levels included.
    void directAgreesWithPoppler_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("dictionary");
        QTest::addColumn<int>("components");
        QTest::addColumn<int>("bits");
        QTest::addColumn<QString>("placement");
        QTest::addColumn<int>("extraBytes");  // data beyond the last row (or missing, below 0)

        const QString page = QString::fromStdString(fullPage());
        QTest::addRow("1-bit grey")
            << 800 << 1200 << QStringLiteral("/ColorSpace /DeviceGray /BitsPerComponent 1") << 1
            << 1 << page << 0;
        QTest::addRow("8-bit grey")
            << 800 << 1200 << QStringLiteral("/ColorSpace /DeviceGray /BitsPerComponent 8") << 1
            << 8 << page << 0;
        QTest::addRow("4-bit grey, inverted")
            << 800 << 1200
            << QStringLiteral("/ColorSpace /DeviceGray /BitsPerComponent 4 /Decode [1 0]") << 1 << 4
            << page << 0;
        QTest::addRow("stencil mask")
            << 800 << 1200 << QStringLiteral("/ImageMask true /BitsPerComponent 1") << 1 << 1
            << page << 0;
        QTest::addRow("stencil mask, inverted")
            << 800 << 1200 << QStringLiteral("/ImageMask true /BitsPerComponent 1 /Decode [1 0]")
            << 1 << 1 << page << 0;
        QTest::addRow("16-bit grey")
            << 800 << 1200 << QStringLiteral("/ColorSpace /DeviceGray /BitsPerComponent 16") << 1
            << 16 << page << 0;
        QTest::addRow("8-bit CMYK")
            << 800 << 1200 << QStringLiteral("/ColorSpace /DeviceCMYK /BitsPerComponent 8") << 4
            << 8 << page << 0;
        QTest::addRow("8-bit RGB")
            << 800 << 1200 << QStringLiteral("/ColorSpace /DeviceRGB /BitsPerComponent 8") << 3 << 8
            << page << 0;
        QTest::addRow("2-bit indexed over RGB")
            << 800 << 1200
            << QStringLiteral(
                   "/ColorSpace [/Indexed /DeviceRGB 3 <000000FF0000FFFFFF808080>] "
                   "/BitsPerComponent 2")
            << 1 << 2 << page << 0;
        QTest::addRow("8-bit grey, a row too many")
            << 800 << 1200 << QStringLiteral("/ColorSpace /DeviceGray /BitsPerComponent 8") << 1
            << 8 << page << 800;
        QTest::addRow("8-bit grey, half a row short")
            << 800 << 1200 << QStringLiteral("/ColorSpace /DeviceGray /BitsPerComponent 8") << 1
            << 8 << page << -400;
    }

    void directAgreesWithPoppler() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, dictionary);
        QFETCH(int, components);
        QFETCH(int, bits);
        QFETCH(QString, placement);
        QFETCH(int, extraBytes);
        Picture picture{width, height, dictionary.toStdString(),
                        randomSamples(width, height + 1, components, bits, 11),
                        placement.toStdString()};
        const size_t rowBytes = picture.samples.size() / size_t(height + 1);
        picture.samples.resize(size_t(qint64(rowBytes) * height + extraBytes));
        const LabelDocument direct = pageOf(picture, false);
        const LabelDocument poppler = pageOf(picture, true);
        const LabelRaster a = label::rasterize(direct);
        const LabelRaster b = label::rasterize(poppler);
        QVERIFY(a.pixels.count(char(255)) < a.pixels.size());  // something is drawn
        QCOMPARE(differing(a.pixels, b.pixels), 0);
        const QByteArray bitmapA = bitmapOf(label::encodeTSPL(direct));
        const QByteArray bitmapB = bitmapOf(label::encodeTSPL(poppler));
        QVERIFY2(differing(bitmapA, bitmapB) == 0,
                 qPrintable(QString::number(differing(bitmapA, bitmapB))));
    }

    // A picture placed on whole dots in part of the page, upright or upside down, at one pixel
    // per dot: its bits where it lies, white around it. (Poppler widens such a picture by one
    // dot at its far edges; sampled directly, it stays exact.)
    void placedPictureIsExact_data() {
        QTest::addColumn<bool>("flipped");
        QTest::addRow("upright") << false;
        QTest::addRow("upside down") << true;
    }

    void placedPictureIsExact() {
        QFETCH(bool, flipped);
        const int left = 80, top = 160, width = 120, height = 64;
        const double bottom = pointsForDots(1200 - top - (flipped ? 0 : height));
        Picture picture{width, height, "/ColorSpace /DeviceGray /BitsPerComponent 1",
                        randomSamples(width, height, 1, 1, 9),
                        pdfNumber(pointsForDots(width)) + " 0 0 " +
                            pdfNumber(pointsForDots(flipped ? -height : height)) + " " +
                            pdfNumber(pointsForDots(left)) + " " + pdfNumber(bottom) + " cm"};
        const QByteArray bits = dotsOfBits(picture);
        QByteArray expected(800 * 1200, char(255));
        for (int y = 0; y < height; ++y) {
            const int row = flipped ? height - 1 - y : y;
            for (int x = 0; x < width; ++x) {
                expected[(top + y) * 800 + left + x] = bits[row * width + x];
            }
        }
        QCOMPARE(differing(label::rasterize(pageOf(picture, false)).pixels, expected), 0);
    }

    // Pictures at another resolution than the printer's are sampled, never smoothed: each dot
    // takes the pixel under its centre, so a 1-bit picture's preview holds only black and white
    // and a 2× picture gives 2 × 2 dots per pixel. The same whether the picture's data is one
    // Flate stream (the test writer's own) or passes through another filter.
    void sampledNotSmoothed_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("runLength");
        QTest::addRow("2x upscaled") << 400 << 600 << 1 << false;
        QTest::addRow("300 dpi") << 1181 << 1772 << 1 << false;
        QTest::addRow("150 dpi") << 591 << 886 << 1 << false;
        QTest::addRow("300 dpi, 8-bit grey") << 1181 << 1772 << 8 << false;
        QTest::addRow("300 dpi, 8-bit grey, run-length") << 1181 << 1772 << 8 << true;
        QTest::addRow("300 dpi, run-length") << 1181 << 1772 << 1 << true;
    }

    void sampledNotSmoothed() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, bits);
        QFETCH(bool, runLength);
        Picture picture{width, height,
                        "/ColorSpace /DeviceGray /BitsPerComponent " + std::to_string(bits),
                        randomSamples(width, height, 1, bits, 3), fullPage()};
        const std::string samples = picture.samples;
        if (runLength) {
            // Literal runs of 128 bytes at most, then the end mark.
            picture.dictionary += " /Filter /RunLengthDecode";
            picture.samples.clear();
            for (size_t at = 0; at < samples.size(); at += 128) {
                const size_t run = std::min<size_t>(128, samples.size() - at);
                picture.samples += char(run - 1);
                picture.samples += samples.substr(at, run);
            }
            picture.samples += char(128);
        }
        const LabelDocument document = pageOf(picture, false);
        if (runLength) {
            QVERIFY(document.pdf.contains("/RunLengthDecode"));
        }
        // The pixel under the centre of each dot: no width or height here puts a centre on an
        // edge between two pixels.
        QByteArray expected(800 * 1200, char(255));
        const int rowBytes = (width * bits + 7) / 8;
        for (int y = 0; y < 1200; ++y) {
            const int row = (2 * y + 1) * height / 2400;
            for (int x = 0; x < 800; ++x) {
                const int column = (2 * x + 1) * width / 1600;
                const uchar* line = reinterpret_cast<const uchar*>(samples.data()) + row * rowBytes;
                expected[y * 800 + x] = char(bits == 8 ? line[column]
                                             : (line[column / 8] & (0x80 >> (column % 8))) ? 255
                                                                                           : 0);
            }
        }
        QCOMPARE(differing(label::rasterize(document).pixels, expected), 0);
        if (bits == 1) {
            QImage preview;
            QVERIFY(preview.loadFromData(label::renderPreview(document), "PNG"));
            QCOMPARE(preview.size(), QSize(800, 1200));
            for (int y = 0; y < preview.height(); ++y) {
                const uchar* row = preview.constScanLine(y);
                for (int x = 0; x < preview.width(); ++x) {
                    if (row[x] != 0 && row[x] != 255) {
                        QFAIL(qPrintable(
                            QStringLiteral("grey %1 at %2, %3").arg(row[x]).arg(x).arg(y)));
                    }
                }
            }
        }
    }

    // Image data that ends early or disagrees with its own header is refused, never printed
    // with a part left white or left out, whoever would draw it.
    void damagedImagesAreRefused_data() {
        QTest::addColumn<std::string>("dictionary");
        QTest::addColumn<std::string>("data");
        QTest::addColumn<QString>("message");
        const std::string jpeg = jpegOfStripes();
        const std::string grey =
            "/Width 200 /Height 300 /ColorSpace /DeviceGray /BitsPerComponent 8";
        const QByteArray zlib =
            qCompress(QByteArray::fromStdString(randomSamples(200, 300, 1, 8, 5))).mid(4);
        const QString truncated =
            QStringLiteral("Image endommagée dans le PDF : données tronquées.");
        const QString inconsistent =
            QStringLiteral("Image endommagée dans le PDF : en-tête incohérent.");
        QTest::addRow("whole JPEG")
            << grey + " /Filter /DCTDecode" << jpeg << QStringLiteral("(accepted)");
        QTest::addRow("JPEG cut to a third")
            << grey + " /Filter /DCTDecode" << jpeg.substr(0, jpeg.size() / 3) << truncated;
        QTest::addRow("JPEG frame header of 600 rows")
            << grey + " /Filter /DCTDecode" << withFrameHeight(jpeg, 600) << inconsistent;
        QTest::addRow("whole Flate samples")
            << grey + " /Filter /FlateDecode" << zlib.toStdString() << QStringLiteral("(accepted)");
        QTest::addRow("Flate samples cut in half")
            << grey + " /Filter /FlateDecode" << zlib.left(zlib.size() / 2).toStdString()
            << truncated;
    }

    void damagedImagesAreRefused() {
        QFETCH(std::string, dictionary);
        QFETCH(std::string, data);
        QFETCH(QString, message);
        expectEverywhere(
            [&](bool withRectangle) { return imageLabel(dictionary, data, withRectangle); },
            message);
    }

    // JPEG 2000 and JBIG2 data that ends early or disagrees with its own header is refused the
    // same way, whoever would draw it. The JPEG 2000 pictures come from opj_compress. (Poppler
    // reports a bare codestream, which it first tries to read as a JP2 file: the whole one is
    // accepted by the checks below, and drawn by nobody here.)
    void damagedJpxAndJbig2AreRefused_data() {
        QTest::addColumn<std::string>("dictionary");
        QTest::addColumn<std::string>("data");
        QTest::addColumn<std::string>("globals");  // JBIG2 global segments, none when empty
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("needsTool");  // the data comes from opj_compress
        const std::string jp2 = openJpegOfStripes(QStringLiteral(".jp2"));
        const std::string j2k = openJpegOfStripes(QStringLiteral(".j2k"));
        const std::string jpx =
            "/Width 200 /Height 300 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode";
        const std::string jbig2 =
            "/Width 200 /Height 300 /ColorSpace /DeviceGray /BitsPerComponent 1 "
            "/Filter /JBIG2Decode";
        const std::string extension = jbig2Segment(0, 62, bigEndian(0x20000000, 4) + "globals");
        // clang-format off
        QTest::addRow("whole JP2 file")              << jpx << jp2                               << std::string() << kAccepted     << true;
        QTest::addRow("JP2 file cut in half")        << jpx << jp2.substr(0, jp2.size() / 2)     << std::string() << kTruncated    << true;
        QTest::addRow("tiled codestream cut in half") << jpx << j2k.substr(0, j2k.size() / 2)    << std::string() << kTruncated    << true;
        QTest::addRow("codestream without its end")  << jpx << j2k.substr(0, j2k.size() - 2)     << std::string() << kTruncated    << true;
        QTest::addRow("JP2 codestream of 600 rows")  << jpx << withCodestreamHeight(jp2, 600)    << std::string() << kInconsistent << true;
        QTest::addRow("JP2 header box of 600 rows")  << jpx << withHeaderBoxHeight(jp2, 600)     << std::string() << kInconsistent << true;
        QTest::addRow("codestream of 600 rows")      << jpx << withCodestreamHeight(j2k, 600)    << std::string() << kInconsistent << true;
        QTest::addRow("whole JBIG2 page")            << jbig2 << jbig2Page()                     << std::string() << kAccepted     << false;
        QTest::addRow("JBIG2 page with globals")     << jbig2 << jbig2Page()                     << extension     << kAccepted     << false;
        QTest::addRow("JBIG2 page of unknown height") << jbig2 << jbig2Page(200, 0xFFFFFFFF)     << std::string() << kAccepted     << false;
        QTest::addRow("JBIG2 page cut short")        << jbig2 << jbig2Page().substr(0, 20)       << std::string() << kTruncated    << false;
        QTest::addRow("JBIG2 globals cut short")     << jbig2 << jbig2Page()                     << extension.substr(0, extension.size() - 3) << kTruncated << false;
        QTest::addRow("JBIG2 page of 600 rows")      << jbig2 << jbig2Page(200, 600)             << std::string() << kInconsistent << false;
        QTest::addRow("JBIG2 page 400 dots wide")    << jbig2 << jbig2Page(400, 300)             << std::string() << kInconsistent << false;
        // clang-format on
    }

    void damagedJpxAndJbig2AreRefused() {
        QFETCH(std::string, dictionary);
        QFETCH(std::string, data);
        QFETCH(std::string, globals);
        QFETCH(QString, message);
        QFETCH(bool, needsTool);
        if (needsTool && data.empty()) {
            QSKIP("opj_compress (libopenjp2-tools) is not installed");
        }
        const std::string parameters =
            globals.empty() ? std::string() : " /DecodeParms << /JBIG2Globals 6 0 R >>";
        const std::string extra = globals.empty() ? std::string() : rawStreamObject(globals);
        expectEverywhere(
            [&](bool withRectangle) {
                return imageLabel(dictionary + parameters, data, withRectangle, extra);
            },
            message);
    }

    // The checks alone, on data that no decoder here draws (a codestream written by hand) or
    // that is hostile: every length is bounded by the data, garbage is refused or accepted and
    // never read out of bounds.
    void jpxAndJbig2Checks_data() {
        QTest::addColumn<std::string>("filter");
        QTest::addColumn<std::string>("data");
        QTest::addColumn<std::string>("globals");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("needsTool");  // the data comes from opj_compress
        const std::string jpx = "/JPXDecode";
        const std::string jbig2 = "/JBIG2Decode";
        const std::string none;
        const std::string code = handCodestream();
        const std::string page = jbig2Page(200, 300, true);
        const std::string region = jbig2PageInformation(200, 300).substr(0, 17) + char(0) +
                                   std::string(8, '\0') + "\x12\x34\xFF\xAC" + bigEndian(300, 4);
        // clang-format off
        QTest::addRow("whole tiled codestream")             << jpx << openJpegOfStripes(QStringLiteral(".j2k")) << none << kAccepted << true;
        QTest::addRow("codestream")                         << jpx << code                                   << none << kAccepted << false;
        QTest::addRow("codestream, origin at 10, 10")       << jpx << handCodestream(200, 300, -1, 10)       << none << kAccepted << false;
        QTest::addRow("codestream, tile-part to the end")   << jpx << handCodestream(200, 300, 0)            << none << kAccepted << false;
        QTest::addRow("codestream, tile-part too long")     << jpx << handCodestream(200, 300, 1000)         << none << kTruncated << false;
        QTest::addRow("codestream, tile-part of 4 GiB")     << jpx << handCodestream(200, 300, 0xFFFFFFFF)   << none << kTruncated << false;
        QTest::addRow("codestream without its end")         << jpx << code.substr(0, code.size() - 2)        << none << kTruncated << false;
        QTest::addRow("codestream cut after SIZ")           << jpx << code.substr(0, 45)                     << none << kTruncated << false;
        QTest::addRow("codestream cut in SIZ")              << jpx << code.substr(0, 20)                     << none << kTruncated << false;
        QTest::addRow("codestream of 600 rows")             << jpx << handCodestream(200, 600)               << none << kInconsistent << false;
        QTest::addRow("codestream 201 wide")                << jpx << handCodestream(201, 300)               << none << kInconsistent << false;
        QTest::addRow("JP2")                                << jpx << jp2Of(code)                            << none << kAccepted << false;
        QTest::addRow("JP2, codestream box to the end")     << jpx << jp2Of(code, 200, 300, CodestreamBox::ToTheEnd) << none << kAccepted << false;
        QTest::addRow("JP2, codestream box of long length") << jpx << jp2Of(code, 200, 300, CodestreamBox::Extended) << none << kAccepted << false;
        QTest::addRow("JP2, header box of 600 rows")        << jpx << jp2Of(code, 200, 600)                  << none << kInconsistent << false;
        QTest::addRow("JP2, header and codestream of 600")  << jpx << jp2Of(handCodestream(200, 600), 200, 600) << none << kInconsistent << false;
        QTest::addRow("JP2, codestream box cut short")      << jpx << jp2Of(code).substr(0, jp2Of(code).size() - 10) << none << kTruncated << false;
        QTest::addRow("JP2, codestream box of 2^64 - 1")    << jpx << jp2Of(code).substr(0, 77) + bigEndian(1, 4) + "jp2c" + std::string(8, '\xFF') + code << none << kTruncated << false;
        QTest::addRow("JP2 without a codestream")           << jpx << jp2Of(code).substr(0, 77)              << none << kTruncated << false;
        QTest::addRow("JPX of random bytes")                << jpx << garbage(300, 1)                        << none << kEither << false;
        QTest::addRow("codestream, then random bytes")      << jpx << code.substr(0, 47) + garbage(300, 2)   << none << kEither << false;
        QTest::addRow("JBIG2 page")                         << jbig2 << page                                 << none << kAccepted << false;
        QTest::addRow("JBIG2 page, long page association")  << jbig2 << jbig2Segment(0, 48, jbig2PageInformation(200, 300), {}, std::nullopt, true) << none << kAccepted << false;
        QTest::addRow("JBIG2 segment referring to five")    << jbig2 << page + jbig2Segment(300, 62, "abcd", {0, 1, 2, 3, 299}) << none << kAccepted << false;
        QTest::addRow("JBIG2 segment 70000 referring to 2") << jbig2 << page + jbig2Segment(70000, 62, "abcd", {0, 1}) << none << kAccepted << false;
        QTest::addRow("JBIG2 region of unknown length")     << jbig2 << page + jbig2Segment(2, 38, region, {}, 0xFFFFFFFF) << none << kAccepted << false;
        QTest::addRow("JBIG2 page of unknown length")       << jbig2 << jbig2Segment(0, 48, jbig2PageInformation(200, 300), {}, 0xFFFFFFFF) << none << kInconsistent << false;
        QTest::addRow("JBIG2 page information of 4 bytes")  << jbig2 << jbig2Segment(0, 48, bigEndian(200, 4))  << none << kInconsistent << false;
        QTest::addRow("JBIG2 2^29 - 1 referred-to")         << jbig2 << bigEndian(0, 4) + char(48) + std::string(4, '\xFF') + page << none << kTruncated << false;
        QTest::addRow("JBIG2 five referred-to, short form") << jbig2 << bigEndian(0, 4) + char(48) + char(5 << 5) + page << none << kInconsistent << false;
        QTest::addRow("JBIG2 without page information")     << jbig2 << jbig2Segment(0, 62, "abcd")          << none << kTruncated << false;
        QTest::addRow("empty JBIG2")                        << jbig2 << none                                 << none << kTruncated << false;
        QTest::addRow("JBIG2 globals of unknown length")    << jbig2 << page << jbig2Segment(0, 62, "abcd", {}, 0xFFFFFFFF) << kInconsistent << false;
        QTest::addRow("JBIG2 of random bytes")              << jbig2 << garbage(300, 3)                      << none << kEither << false;
        QTest::addRow("JBIG2 page, then random bytes")      << jbig2 << page + garbage(300, 4)               << garbage(40, 5) << kEither << false;
        // clang-format on
    }

    void jpxAndJbig2Checks() {
        QFETCH(std::string, filter);
        QFETCH(std::string, data);
        QFETCH(std::string, globals);
        QFETCH(QString, message);
        QFETCH(bool, needsTool);
        if (needsTool && data.empty()) {
            QSKIP("opj_compress (libopenjp2-tools) is not installed");
        }
        const QString result = checkOf(filter, data, globals);
        if (message == kEither) {
            QVERIFY2(result == kAccepted || result == kTruncated || result == kInconsistent,
                     qPrintable(result));
        } else {
            QCOMPARE(result, message);
        }
    }

    // Whole images with bytes changed or cut at random places: each check returns with one of
    // its answers.
    void jpxAndJbig2ChecksSurviveDamage() {
        std::vector<std::pair<std::string, std::string>> images{
            {"/JPXDecode", handCodestream()},
            {"/JPXDecode", jp2Of(handCodestream())},
            {"/JPXDecode", openJpegOfStripes(QStringLiteral(".j2k"))},
            {"/JBIG2Decode",
             jbig2Page(200, 300, true) + jbig2Segment(300, 62, "abcd", {0, 1, 2, 3, 299})}};
        std::mt19937 random(17);
        for (const auto& [filter, whole] : images) {
            if (whole.empty()) {
                continue;
            }
            for (int round = 0; round < 400; ++round) {
                std::string data = whole;
                for (int change = 0; change < 1 + round % 4; ++change) {
                    data[random() % data.size()] = char(random() & 0xFF);
                }
                if (round % 3 == 0) {
                    data.resize(random() % data.size());
                }
                const QString result = checkOf(filter, data, std::string());
                QVERIFY2(result == kAccepted || result == kTruncated || result == kInconsistent,
                         qPrintable(result));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestLabelImages)
#include "test_label_images.moc"
