#include "label/rasterize.h"
#include "label/render_preview.h"
#include "label/tspl.h"
#include "pdf_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QTest>
#include <functional>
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
// so that the image's bytes reach the file as they are.
QByteArray imageLabel(const std::string& dictionary, const std::string& data, bool withRectangle) {
    const std::string content = std::string(withRectangle ? "0 0 10 10 re f " : "") + "q " +
                                pdfNumber(kWidth) + " 0 0 " + pdfNumber(kHeight) +
                                " 0 0 cm /Im1 Do Q\n";
    return handWrittenPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdfNumber(kWidth) + " " +
             pdfNumber(kHeight) + "] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
         "<< /Type /XObject /Subtype /Image " + dictionary + " /Length " +
             std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream"});
}

QString refusalOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const label::LabelError& error) {
        return error.message();
    }
    return QStringLiteral("(accepted)");
}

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
        for (const bool withRectangle : {false, true}) {
            const QByteArray pdf = imageLabel(dictionary, data, withRectangle);
            QCOMPARE(refusalOf([&] { label::encodeTSPL(label::load(pdf)); }), message);
            const LabelDocument unchecked{pdf, 100.0, 150.0};
            QCOMPARE(refusalOf([&] { label::rasterize(unchecked); }), message);
        }
    }
};

QTEST_GUILESS_MAIN(TestLabelImages)
#include "test_label_images.moc"
