#include "label/pdf_content.h"

#include "label/decimal_text.h"
#include "label/pdf_access.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <stdexcept>

namespace label {

namespace {

std::string number(double value) {
    return shortestDecimal(value);
}

// The text in WinAnsiEncoding, as a PDF hexadecimal string.
std::string winAnsiHex(const Text& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex = "<";
    for (const char32_t c : codePointsOf(text)) {
        auto code = unsigned(c);
        if (code == 0x2019) {
            code = 0x92;  // ’
        } else if (!((code >= 0x20 && code <= 0x7E) || (code >= 0xA0 && code <= 0xFF))) {
            throw std::invalid_argument("character outside WinAnsiEncoding");
        }
        hex += kDigits[code >> 4];
        hex += kDigits[code & 0xF];
    }
    return hex + ">";
}

std::string rectangle(double x, double y, double width, double height) {
    return number(x) + " " + number(y) + " " + number(width) + " " + number(height) + " re";
}

}  // namespace

std::string pdfText(const std::string& font, int size, double x, double y, const Text& line) {
    return "BT /" + font + " " + std::to_string(size) + " Tf " + number(x) + " " + number(y) +
           " Td " + winAnsiHex(line) + " Tj ET\n";
}

std::string pdfStrokedLine(double x1, double y1, double x2, double y2) {
    return number(x1) + " " + number(y1) + " m " + number(x2) + " " + number(y2) + " l S\n";
}

std::string pdfStrokedRectangle(double x, double y, double width, double height) {
    return rectangle(x, y, width, height) + " S\n";
}

std::string pdfFilledRectangle(double x, double y, double width, double height) {
    return rectangle(x, y, width, height) + " f\n";
}

Bytes onePagePDF(double width, double height, const std::string& content,
                 const std::vector<std::pair<std::string, std::string>>& fonts) {
    QPDF document;
    detail::silence(document);
    document.emptyPDF();
    QPDFObjectHandle fontResources = QPDFObjectHandle::newDictionary();
    for (const auto& [name, baseFont] : fonts) {
        fontResources.replaceKey(name, document.makeIndirectObject(QPDFObjectHandle::parse(
                                           "<< /Type /Font /Subtype /Type1 /BaseFont " + baseFont +
                                           " /Encoding /WinAnsiEncoding >>")));
    }
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fontResources);

    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                     QPDFObjectHandle::newInteger(0),
                                     QPDFObjectHandle::newInteger(0),
                                     QPDFObjectHandle::newReal(number(width)),
                                     QPDFObjectHandle::newReal(number(height)),
                                 }));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", document.newStream(content));
    document.addPage(document.makeIndirectObject(page), false);

    QPDFWriter writer(document);
    writer.setOutputMemory();
    writer.setDeterministicID(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return Bytes(reinterpret_cast<const char*>(buffer->getBuffer()),
                 static_cast<qint64>(buffer->getSize()));
}

}  // namespace label
