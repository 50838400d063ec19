// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdf_fixture.h"

#include "label/decimal_text.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <cmath>
#include <cstdio>
#include <memory>
#include <qpdf/QPDFWriter.hh>
#include <stdexcept>

// Produces PDF bytes by two routes. PdfFixture edits one qpdf document held in memory and
// serialises it on demand, with its pages sharing the single font object made here. handWrittenPdf
// instead joins raw object bodies and works out the cross-reference table itself, and the
// generators in the hostile namespace differ only in the bodies they hand it or in the image bytes
// they return. Coordinates on both routes are written as text by pdfNumber. popplerGrey goes the
// opposite way, from PDF bytes to a tightly packed grey bitmap.
PdfFixture::PdfFixture() {
    pdf_.emptyPDF();
    font_ = pdf_.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
}

QPDFObjectHandle PdfFixture::addPage(double width, double height, const std::string& content,
                                     double x0, double y0) {
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /Resources << >> >>");
    // The box holds two corners, not a corner and a size: x0 = 5 with width 10 gives 5 and 15 as
    // its horizontal limits.
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse(
                                     std::string("[") + pdfNumber(x0) + " " + pdfNumber(y0) + " " +
                                     pdfNumber(x0 + width) + " " + pdfNumber(y0 + height) + "]"));
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font_);
    page.getKey("/Resources").replaceKey("/Font", fonts);
    page.replaceKey("/Contents", pdf_.newStream(content));
    // Made indirect before it joins the page tree, so the handle returned is the document's own
    // page object and later edits through it, as in addImage, reach the written file.
    page = pdf_.makeIndirectObject(page);
    pdf_.addPage(page, false);
    return page;
}

// The sample length is not checked. PDF rows start on a byte boundary, so a 10 × 2 image at 1 bit
// needs 2 bytes a row, 4 in all.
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
    // Created with the first image only, so later images join the same dictionary; reusing a name
    // replaces the earlier entry.
    if (!resources.hasKey("/XObject")) {
        resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    }
    resources.getKey("/XObject").replaceKey("/" + name, image);
}

namespace {

// Call only after write() on a writer set to memory output. The QByteArray copies the bytes, so it
// outlives the buffer.
QByteArray bytesOf(QPDFWriter& writer) {
    auto buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()),
                      static_cast<qsizetype>(buffer->getSize()));
}

}  // namespace

QByteArray PdfFixture::write() {
    QPDFWriter writer(pdf_);
    writer.setOutputMemory();
    // The file ID is derived from the content, so equal documents do not differ by a time-based
    // ID.
    writer.setDeterministicID(true);
    writer.write();
    return bytesOf(writer);
}

QByteArray PdfFixture::writeEncrypted(const char* userPassword) {
    QPDFWriter writer(pdf_);
    writer.setOutputMemory();
    // qpdf cannot derive a deterministic ID for encrypted output, so a fixed one is used here.
    writer.setStaticID(true);
    writer.setR6EncryptionParameters(userPassword, "owner", true, true, true, true, true, true,
                                     qpdf_r3p_full, true);
    writer.write();
    return bytesOf(writer);
}

// Needs at least one page. Each pass writes the file, then corrects the filler by the bytes
// missing or in excess. If 900 bytes come out for a target of 5000, the filler becomes 4100; the
// longer /Length and startxref numbers may then add 4 digits, and the next pass settles on 4096.
// The last filler stays on the page, so later writes include it.
QByteArray PdfFixture::writePadded(qint64 size) {
    QPDFObjectHandle page = pdf_.getAllPages().front();
    qint64 filler = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        page.replaceKey("/BrivelFiller",
                        pdf_.newStream(std::string(static_cast<size_t>(filler), 'x')));
        QPDFWriter writer(pdf_);
        writer.setOutputMemory();
        writer.setDeterministicID(true);
        // A compressed run of one letter would shrink to almost nothing, and the filler length
        // would no longer translate into file size.
        writer.setCompressStreams(false);
        writer.write();
        QByteArray bytes = bytesOf(writer);
        if (bytes.size() == size) {
            return bytes;
        }
        filler += size - bytes.size();
        // Even an empty filler leaves the file too large, and a negative length must not reach the
        // size_t cast.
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
    // Rounding can leave the converted length just under `mm`; each step moves up by one
    // representable double until it no longer is.
    while (points * 25.4 / 72.0 < mm) {
        points = std::nextafter(points, HUGE_VAL);
    }
    return points;
}

// 800 dots are 100 mm, about 283.46 points. Unlike pointsForMM, nothing is rounded up, so the last
// digits of the two can differ.
double pointsForDots(double dots) {
    return dots / 8.0 * 72.0 / 25.4;
}

std::string fillRect(double x, double y, double width, double height) {
    return pdfNumber(x) + " " + pdfNumber(y) + " " + pdfNumber(width) + " " + pdfNumber(height) +
           " re f\n";
}

QByteArray handWrittenPdf(const std::vector<std::string>& bodies) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    offsets.reserve(bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
        // Taken before the object is appended, so it points at the object number; the first object
        // starts at byte 15, right after the two header lines.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // Entry 0 heads the free list, so three bodies make four entries and a /Size of 4.
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    char entry[24];
    for (const size_t offset : offsets) {
        // Cross-reference entries must be exactly 20 bytes, since readers may seek by index; the
        // space before the newline completes the two-byte line end.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

namespace hostile {

namespace {

std::string labelPage(const std::string& parent, const std::string& more = {}) {
    return "<< /Type /Page /Parent " + parent + " /MediaBox [0 0 " + pdfNumber(pointsForMM(100)) +
           " " + pdfNumber(pointsForMM(150)) + "] /Resources << >> " + more + ">>";
}

// High byte first: 300 becomes 01 2C. Built from single chars, so zero bytes are kept; bits above
// the low 16 are dropped.
std::string be16(unsigned value) {
    return {char(value >> 8), char(value & 0xFF)};
}

std::string be32(quint32 value) {
    return be16(value >> 16) + be16(value & 0xFFFF);
}

}  // namespace

// Nodes take objects 2 to levels + 1 and the page comes last: three levels give nodes 2, 3 and 4
// and page 5, whose parent is 4. Each /Count is 1 because a single leaf lies below every node.
// `levels` must be at least 1.
QByteArray deepPageTree(int levels) {
    std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int level = 0; level < levels; ++level) {
        const int id = level + 2;
        bodies.push_back("<< /Type /Pages /Kids [" + std::to_string(id + 1) + " 0 R] /Count 1" +
                         (level > 0 ? " /Parent " + std::to_string(id - 1) + " 0 R" : "") + " >>");
    }
    bodies.push_back(labelPage(std::to_string(levels + 1) + " 0 R"));
    return handWrittenPdf(bodies);
}

QByteArray repeatedPage(int count) {
    std::string kids;
    kids.reserve(size_t(count) * 6);
    for (int i = 0; i < count; ++i) {
        kids += "3 0 R ";
    }
    return handWrittenPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Count " + std::to_string(count) + " /Kids [" + kids + "] >>",
         labelPage("2 0 R")});
}

QByteArray manyObjects(int count) {
    std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                                    labelPage("2 0 R")};
    // The extra objects are referenced by nothing, yet each still gets its own cross-reference
    // entry.
    bodies.resize(bodies.size() + size_t(count), "null");
    return handWrittenPdf(bodies);
}

QByteArray imagePage(const std::string& dictionary, const std::string& data, int draws) {
    const double w = pointsForMM(100), h = pointsForMM(150);
    // An image fills the unit square, so this matrix stretches it over the whole page and repeated
    // draws land on top of each other.
    std::string content = "q " + pdfNumber(w) + " 0 0 " + pdfNumber(h) + " 0 0 cm";
    for (int i = 0; i < draws; ++i) {
        content += " /Im1 Do";
    }
    content += " Q\n";
    return handWrittenPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdfNumber(w) + " " + pdfNumber(h) +
             "] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
         "<< /Type /XObject /Subtype /Image " + dictionary + " /Length " +
             std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream"});
}

// The file grows by one object per level while the drawing work multiplies: the square is painted
// times^(levels - 1) times, so 3 levels of 2 paint it 4 times. `levels` must be at least 1, as the
// page refers to object 5.
QByteArray nestedForms(int levels, int times) {
    const double w = pointsForMM(100), h = pointsForMM(150);
    std::vector<std::string> bodies{
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdfNumber(w) + " " + pdfNumber(h) +
            "] /Resources << /XObject << /F 5 0 R >> >> /Contents 4 0 R >>"};
    const auto stream = [](const std::string& dictionary, const std::string& content) {
        return "<< " + dictionary + " /Length " + std::to_string(content.size()) + " >>\nstream\n" +
               content + "\nendstream";
    };
    bodies.push_back(stream("", "/F Do\n"));
    std::string twice;
    for (int i = 0; i < times; ++i) {
        twice += "/F Do ";
    }
    for (int level = 0; level < levels; ++level) {
        const int id = 5 + level;
        const bool last = level + 1 == levels;
        // Each form's own resources bind /F to the following object, so the same name leads one
        // level deeper every time; the last form has none and ends the chain.
        bodies.push_back(stream(
            "/Type /XObject /Subtype /Form /BBox [0 0 100 100]" +
                (last ? std::string()
                      : " /Resources << /XObject << /F " + std::to_string(id + 1) + " 0 R >> >>"),
            last ? std::string("10 10 20 20 re f\n") : twice + "\n"));
    }
    return handWrittenPdf(bodies);
}

std::string jpegHeader(int width, int height, int components) {
    std::string out = "\xFF\xD8";
    // The segment length counts itself but not the marker: 8 + 3 × 3 = 17 for three components.
    // Height precedes width, and both are cut to 16 bits.
    out += std::string("\xFF\xC2") + be16(8 + 3 * unsigned(components)) + char(8) +
           be16(unsigned(height)) + be16(unsigned(width)) + char(components);
    for (int c = 0; c < components; ++c) {
        out += std::string{char(c + 1), char(0x11), char(0)};
    }
    return out + "\xFF\xD9";
}

std::string jpxHeader(int width, int height) {
    // A bare codestream: SOC, then SIZ with one 8-bit component and one tile.
    std::string out = "\xFF\x4F\xFF\x51";
    // 41 is 38 fixed bytes plus 3 for the one component. The tile size repeats the image size,
    // which makes it a single tile.
    out += be16(41) + be16(0) + be32(quint32(width)) + be32(quint32(height)) + be32(0) + be32(0) +
           be32(quint32(width)) + be32(quint32(height)) + be32(0) + be32(0) + be16(1);
    // The depth is stored minus one, so 7 means 8 bits.
    out += std::string{char(7), char(1), char(1)};
    return out + "\xFF\xD9";
}

std::string jbig2PageHeader(int width, int height) {
    // Segment 0: page information for page 1 (19 bytes of data), then end of page.
    std::string out = be32(0) + char(48) + char(0) + char(1) + be32(19);
    out += be32(quint32(width)) + be32(quint32(height)) + be32(0) + be32(0) + char(0) + be16(0);
    out += be32(1) + char(49) + char(0) + char(1) + be32(0);
    return out;
}

}  // namespace hostile

QByteArray popplerGrey(const QByteArray& pdf, qint64 widthDots, qint64 heightDots,
                       double widthPoints, double heightPoints) {
    // Poppler reads the raw data in place, so `pdf` must stay alive as long as the document. The
    // page is declared after the document and is therefore released first.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(pdf.constData(), int(pdf.size())));
    std::unique_ptr<poppler::page> page(document->create_page(0));
    poppler::page_renderer renderer;
    renderer.set_render_hints(0);
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_paper_color(0xffffffff);
    constexpr double kScale = 1.0 - 1e-7;
    const poppler::image image =
        renderer.render_page(page.get(), double(widthDots) * 72.0 / widthPoints * kScale,
                             double(heightDots) * 72.0 / heightPoints * kScale);
    QByteArray grey;
    for (int y = 0; y < image.height(); ++y) {
        // Rows in the image may be padded, so only the visible width is copied and dot (x, y) ends
        // up at y * width + x.
        grey.append(image.const_data() + qsizetype(y) * image.bytes_per_row(), image.width());
    }
    return grey;
}
