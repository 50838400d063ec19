// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/refusal_detail.h"

#include "label/decimal_text.h"

#include <cmath>
#include <string>

namespace label {

namespace {

// A decimal text as French writes it: a comma before the decimals.
std::string french(std::string text) {
    for (char& c : text) {
        if (c == '.') {
            c = ',';
        }
    }
    return text;
}

// At most one decimal, none when it is zero: 148.5 → "148,5", 105.00007 → "105".
std::string roundFigure(double value) {
    std::string text = fixedDecimal(value, 1);
    if (text.ends_with(".0")) {
        text.resize(text.size() - 2);
    }
    return french(text);
}

// Digits in groups of three, a narrow no-break space (U+202F) between them.
std::string grouped(qint64 value) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += "\u202F";
        }
        text += digits[i];
    }
    return text;
}

constexpr double kMebibyte = 1024.0 * 1024.0;

}  // namespace

Text emptyFileDetail() {
    return LABEL_TEXT("fichier vide");
}

Text notPdfDetail() {
    return LABEL_TEXT("fichier illisible comme PDF");
}

Text encryptedDetail() {
    return LABEL_TEXT("PDF chiffré");
}

Text pageCountDetail(qint64 pages) {
    if (pages == 0) {
        return LABEL_TEXT("aucune page");
    }
    return textOf(std::to_string(pages) + (pages == 1 ? " page" : " pages"));
}

Text fileSizeDetail(qint64 bytes) {
    const std::string mebibytes = fixedDecimal(double(bytes) / kMebibyte, 1);
    // One decimal rounds everything up to 20.05 Mo down to "20,0": the bytes tell it apart.
    if (bytes > 20 * 1024 * 1024 && mebibytes == "20.0") {
        return textOf(grouped(bytes) + " octets");
    }
    return textOf(french(mebibytes) + " Mo");
}

Text pageSizeDetail(double widthMM, double heightMM) {
    if (!std::isfinite(widthMM) || !std::isfinite(heightMM)) {
        return LABEL_TEXT("dimensions de la page illisibles");
    }
    if (widthMM > heightMM) {
        return textOf("page en paysage (" + roundFigure(widthMM) + " × " + roundFigure(heightMM) +
                      " mm)");
    }
    return textOf("page de " + french(fixedDecimal(widthMM, 2)) + " × " +
                  french(fixedDecimal(heightMM, 2)) + " mm");
}

Text rotationDetail(double degrees) {
    return textOf("page tournée de " + roundFigure(degrees) + "°");
}

}  // namespace label
