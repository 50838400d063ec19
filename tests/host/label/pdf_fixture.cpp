#include "pdf_fixture.h"

#include "label/decimal_text.h"

#include <cmath>
#include <qpdf/QPDFWriter.hh>
#include <stdexcept>

PdfFixture::PdfFixture() {
    pdf_.emptyPDF();
    font_ = pdf_.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
}

QPDFObjectHandle PdfFixture::addPage(double width, double height, const std::string& content,
                                     double x0, double y0) {
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /Resources << >> >>");
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse(
                                     std::string("[") + pdfNumber(x0) + " " + pdfNumber(y0) + " " +
                                     pdfNumber(x0 + width) + " " + pdfNumber(y0 + height) + "]"));
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font_);
    page.getKey("/Resources").replaceKey("/Font", fonts);
    page.replaceKey("/Contents", pdf_.newStream(content));
    page = pdf_.makeIndirectObject(page);
    pdf_.addPage(page, false);
    return page;
}

void PdfFixture::addImage(QPDFObjectHandle page, const std::string& name, int width, int height,
                          int bitsPerComponent, const std::string& samples) {
    QPDFObjectHandle image = pdf_.newStream(samples);
    image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bitsPerComponent));
    QPDFObjectHandle resources = page.getKey("/Resources");
    if (!resources.hasKey("/XObject")) {
        resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    }
    resources.getKey("/XObject").replaceKey("/" + name, image);
}

namespace {

QByteArray bytesOf(QPDFWriter& writer) {
    auto buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()),
                      static_cast<qsizetype>(buffer->getSize()));
}

}  // namespace

QByteArray PdfFixture::write() {
    QPDFWriter writer(pdf_);
    writer.setOutputMemory();
    writer.setDeterministicID(true);
    writer.write();
    return bytesOf(writer);
}

QByteArray PdfFixture::writeEncrypted(const char* userPassword) {
    QPDFWriter writer(pdf_);
    writer.setOutputMemory();
    writer.setStaticID(true);
    writer.setR6EncryptionParameters(userPassword, "owner", true, true, true, true, true, true,
                                     qpdf_r3p_full, true);
    writer.write();
    return bytesOf(writer);
}

QByteArray PdfFixture::writePadded(qint64 size) {
    QPDFObjectHandle page = pdf_.getAllPages().front();
    qint64 filler = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        page.replaceKey("/BrivelFiller",
                        pdf_.newStream(std::string(static_cast<size_t>(filler), 'x')));
        QPDFWriter writer(pdf_);
        writer.setOutputMemory();
        writer.setDeterministicID(true);
        writer.setCompressStreams(false);
        writer.write();
        QByteArray bytes = bytesOf(writer);
        if (bytes.size() == size) {
            return bytes;
        }
        filler += size - bytes.size();
        if (filler < 0) {
            break;
        }
    }
    throw std::runtime_error("cannot pad the PDF to the requested size");
}

std::string pdfNumber(double value) {
    return label::shortestDecimal(value);
}

double pointsForMM(double mm) {
    double points = mm * 72.0 / 25.4;
    while (points * 25.4 / 72.0 < mm) {
        points = std::nextafter(points, HUGE_VAL);
    }
    return points;
}

double pointsForDots(double dots) {
    return dots / 8.0 * 72.0 / 25.4;
}

std::string fillRect(double x, double y, double width, double height) {
    return pdfNumber(x) + " " + pdfNumber(y) + " " + pdfNumber(width) + " " + pdfNumber(height) +
           " re f\n";
}
