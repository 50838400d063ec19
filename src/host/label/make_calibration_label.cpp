// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/make_calibration_label.h"

#include "label/decimal_text.h"
#include "label/pdf_access.h"
#include "label/pdf_content.h"

#include <exception>
#include <string>

namespace label {

namespace {

// Composes a test page as PDF drawing operators, wraps it into a file with onePagePDF(), then
// passes the bytes through load(), so the result meets the same checks as a received label.
// Coordinates are in points from the bottom left corner.
constexpr double kPointsPerMM = 72.0 / 25.4;

LabelError cannotDraw() {
    return LabelError(LABEL_TEXT("Création de l’étiquette de test impossible."));
}

std::string drawing(double widthMM, double heightMM, double w, double h) {
    const Text size = textOf(shortestDecimal(widthMM)) + LABEL_TEXT(" × ") +
                      textOf(shortestDecimal(heightMM)) + LABEL_TEXT(" mm · 1 exemplaire");
    std::string content = "0 G\n0.75 w\n";
    content += pdfStrokedRectangle(6, 6, w - 12, h - 12);
    content += pdfText("F1", 22, 18, h - 40, LABEL_TEXT("Brivel Print"));
    content += pdfText("F1", 10, 18, h - 61, LABEL_TEXT("Test USB direct · Haut de l’étiquette"));
    content += pdfText("F1", 10, 18, h - 79, size);
    content += pdfText("F1", 12, 18, h - 102, LABEL_TEXT("Test v2 · Fond blanc attendu"));
    // 20 mm is 20 × 72 / 25.4 = 56.693 points, the same for both formats.
    content += pdfStrokedRectangle(18, h - 180, 56.693, 56.693);
    content += pdfText("F1", 10, 18, h - 194, LABEL_TEXT("Carré 20 × 20 mm"));
    content += pdfStrokedLine(18, 100, 159.732, 100);
    // Eleven ticks, 5 mm apart: the last falls at 18 + 50 × 72 / 25.4 = 159.732, the end of the
    // line above.
    for (int k = 0; k <= 10; ++k) {
        const double x = 18 + k * 5 * kPointsPerMM;
        content += pdfStrokedLine(x, 96, x, 104);
    }
    content += pdfText("F1", 10, 18, 80, LABEL_TEXT("Règle : 50 mm"));
    content += pdfText("F1", 10, 18, 48, LABEL_TEXT("Vérifier taille, orientation et contraste."));
    content += pdfText("F1", 10, 18, 28, LABEL_TEXT("Bas de l’étiquette"));
    return content;
}

}  // namespace

LabelDocument makeCalibrationLabel(double widthMM, double heightMM) {
    // Compared exactly and as pairs: 100 × 152.4 is refused.
    const bool metric = widthMM == 100.0 && heightMM == 150.0;
    const bool inches = widthMM == 101.6 && heightMM == 152.4;
    if (!metric && !inches) {
        throw LabelError(LABEL_TEXT("Format papier non pris en charge."));
    }
    const double w = widthMM * kPointsPerMM;
    const double h = heightMM * kPointsPerMM;

    Bytes pdf;
    try {
        pdf = onePagePDF(w, h, drawing(widthMM, heightMM, w, h), {{"/F1", "/Helvetica"}});
    } catch (const LabelError&) {
        // LabelError is itself a std::exception, so it must be caught first to keep its own
        // message.
        throw;
    } catch (const std::exception&) {
        // Reached, for instance, when pdfText() meets a character its encoding lacks.
        throw cannotDraw();
    }
    return load(std::move(pdf));
}

}  // namespace label
