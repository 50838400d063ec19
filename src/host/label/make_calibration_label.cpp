#include "label/make_calibration_label.h"

#include "label/decimal_text.h"
#include "label/pdf_access.h"

#include <QString>
#include <exception>
#include <qpdf/QPDFWriter.hh>
#include <string>

namespace label {

namespace {

constexpr double kPointsPerMM = 72.0 / 25.4;

LabelError cannotDraw() {
    return LabelError(QStringLiteral("Création de l’étiquette de test impossible."));
}

std::string number(double value) {
    return shortestDecimal(value);
}

// The text in the font's own encoding (WinAnsiEncoding), as a PDF hexadecimal string.
std::string winAnsiHex(const QString& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex = "<";
    for (const QChar c : text) {
        unsigned code = c.unicode();
        if (code == 0x2019) {
            code = 0x92;  // ’
        } else if (!((code >= 0x20 && code <= 0x7E) || (code >= 0xA0 && code <= 0xFF))) {
            throw cannotDraw();  // Latin-1 letters keep their code; nothing else is written here
        }
        hex += kDigits[code >> 4];
        hex += kDigits[code & 0xF];
    }
    return hex + ">";
}

std::string text(double x, double y, int size, const QString& line) {
    return "BT /F1 " + std::to_string(size) + " Tf " + number(x) + " " + number(y) + " Td " +
           winAnsiHex(line) + " Tj ET\n";
}

std::string line(double x1, double y1, double x2, double y2) {
    return number(x1) + " " + number(y1) + " m " + number(x2) + " " + number(y2) + " l S\n";
}

std::string rectangle(double x, double y, double width, double height) {
    return number(x) + " " + number(y) + " " + number(width) + " " + number(height) + " re S\n";
}

std::string drawing(double widthMM, double heightMM, double w, double h) {
    const QString size = QString::fromStdString(shortestDecimal(widthMM)) + QStringLiteral(" × ") +
                         QString::fromStdString(shortestDecimal(heightMM)) +
                         QStringLiteral(" mm · 1 exemplaire");
    std::string content = "0 G\n0.75 w\n";
    content += rectangle(6, 6, w - 12, h - 12);
    content += text(18, h - 40, 22, QStringLiteral("Brivel Print"));
    content += text(18, h - 61, 10, QStringLiteral("Test USB direct · Haut de l’étiquette"));
    content += text(18, h - 79, 10, size);
    content += text(18, h - 102, 12, QStringLiteral("Test v2 · Fond blanc attendu"));
    content += rectangle(18, h - 180, 56.693, 56.693);
    content += text(18, h - 194, 10, QStringLiteral("Carré 20 × 20 mm"));
    content += line(18, 100, 159.732, 100);
    for (int k = 0; k <= 10; ++k) {
        const double x = 18 + k * 5 * kPointsPerMM;
        content += line(x, 96, x, 104);
    }
    content += text(18, 80, 10, QStringLiteral("Règle : 50 mm"));
    content += text(18, 48, 10, QStringLiteral("Vérifier taille, orientation et contraste."));
    content += text(18, 28, 10, QStringLiteral("Bas de l’étiquette"));
    return content;
}

}  // namespace

LabelDocument makeCalibrationLabel(double widthMM, double heightMM) {
    const bool metric = widthMM == 100.0 && heightMM == 150.0;
    const bool inches = widthMM == 101.6 && heightMM == 152.4;
    if (!metric && !inches) {
        throw LabelError(QStringLiteral("Format papier non pris en charge."));
    }
    const double w = widthMM * kPointsPerMM;
    const double h = heightMM * kPointsPerMM;

    QByteArray pdf;
    try {
        QPDF writerDocument;
        detail::silence(writerDocument);
        writerDocument.emptyPDF();
        QPDFObjectHandle font = writerDocument.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);

        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                         QPDFObjectHandle::newInteger(0),
                                         QPDFObjectHandle::newInteger(0),
                                         QPDFObjectHandle::newReal(number(w)),
                                         QPDFObjectHandle::newReal(number(h)),
                                     }));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", writerDocument.newStream(drawing(widthMM, heightMM, w, h)));
        writerDocument.addPage(writerDocument.makeIndirectObject(page), false);

        QPDFWriter writer(writerDocument);
        writer.setOutputMemory();
        writer.setDeterministicID(true);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        pdf = QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()),
                         static_cast<qsizetype>(buffer->getSize()));
    } catch (const LabelError&) {
        throw;
    } catch (const std::exception&) {
        throw cannotDraw();
    }
    return load(std::move(pdf));
}

}  // namespace label
