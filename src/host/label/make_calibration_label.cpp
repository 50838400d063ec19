#include "label/make_calibration_label.h"

#include "label/decimal_text.h"
#include "label/pdf_access.h"
#include "label/pdf_content.h"

#include <QString>
#include <exception>
#include <string>

namespace label {

namespace {

constexpr double kPointsPerMM = 72.0 / 25.4;

LabelError cannotDraw() {
    return LabelError(QStringLiteral("Création de l’étiquette de test impossible."));
}

std::string drawing(double widthMM, double heightMM, double w, double h) {
    const QString size = QString::fromStdString(shortestDecimal(widthMM)) + QStringLiteral(" × ") +
                         QString::fromStdString(shortestDecimal(heightMM)) +
                         QStringLiteral(" mm · 1 exemplaire");
    std::string content = "0 G\n0.75 w\n";
    content += pdfStrokedRectangle(6, 6, w - 12, h - 12);
    content += pdfText("F1", 22, 18, h - 40, QStringLiteral("Brivel Print"));
    content +=
        pdfText("F1", 10, 18, h - 61, QStringLiteral("Test USB direct · Haut de l’étiquette"));
    content += pdfText("F1", 10, 18, h - 79, size);
    content += pdfText("F1", 12, 18, h - 102, QStringLiteral("Test v2 · Fond blanc attendu"));
    content += pdfStrokedRectangle(18, h - 180, 56.693, 56.693);
    content += pdfText("F1", 10, 18, h - 194, QStringLiteral("Carré 20 × 20 mm"));
    content += pdfStrokedLine(18, 100, 159.732, 100);
    for (int k = 0; k <= 10; ++k) {
        const double x = 18 + k * 5 * kPointsPerMM;
        content += pdfStrokedLine(x, 96, x, 104);
    }
    content += pdfText("F1", 10, 18, 80, QStringLiteral("Règle : 50 mm"));
    content +=
        pdfText("F1", 10, 18, 48, QStringLiteral("Vérifier taille, orientation et contraste."));
    content += pdfText("F1", 10, 18, 28, QStringLiteral("Bas de l’étiquette"));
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
        pdf = onePagePDF(w, h, drawing(widthMM, heightMM, w, h), {{"/F1", "/Helvetica"}});
    } catch (const LabelError&) {
        throw;
    } catch (const std::exception&) {
        throw cannotDraw();
    }
    return load(std::move(pdf));
}

}  // namespace label
