// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/pdf_access.h"

#include "label/decimal_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <qpdf/QPDFLogger.hh>

namespace label::detail {

// Opens PDFs through qpdf without output and reads their values so that unusable ones come back as
// NaN rather than as exceptions. numberOf() feeds pageBoxOf(), whose NaN sides then fail the range
// test in load().
void silence(QPDF& pdf) {
    auto logger = QPDFLogger::create();
    auto discard = logger->discard();
    logger->setInfo(discard);
    logger->setWarn(discard);
    logger->setError(discard);
    pdf.setLogger(logger);
    pdf.setSuppressWarnings(true);
}

void openSilently(QPDF& pdf, const Bytes& bytes) {
    // Must precede the parsing, which can already raise warnings.
    silence(pdf);
    pdf.processMemoryFile("label", bytes.data(), static_cast<size_t>(sizeOf(bytes)));
}

bool isPdfSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool endsPdfToken(char c) {
    // strchr() would also match the terminating zero, but isPdfSpace() has already accepted '\0'.
    return isPdfSpace(c) || std::strchr("()<>[]{}/%", c) != nullptr;
}

bool isName(QPDFObjectHandle object, const char* name) {
    return object.isName() && object.getName() == name;
}

double numberOf(QPDFObjectHandle object) {
    if (object.isInteger()) {
        return static_cast<double>(object.getIntValue());
    }
    if (object.isReal()) {
        // qpdf keeps reals as their text; its own conversion follows the C locale.
        return parsePdfNumber(object.getRealValue());
    }
    return std::numeric_limits<double>::quiet_NaN();
}

PageBox pageBoxOf(QPDFObjectHandle rectangle) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (!rectangle.isArray() || rectangle.getArrayNItems() != 4) {
        return {nan, nan, nan, nan};
    }
    const double x1 = numberOf(rectangle.getArrayItem(0));
    const double y1 = numberOf(rectangle.getArrayItem(1));
    const double x2 = numberOf(rectangle.getArrayItem(2));
    const double y2 = numberOf(rectangle.getArrayItem(3));
    // A rectangle's corners may come in either order: [283 425 0 0] gives minimum 0, 0 and sides
    // 283 × 425. A NaN coordinate makes the side computed from it NaN.
    return {std::min(x1, x2), std::min(y1, y2), std::fabs(x2 - x1), std::fabs(y2 - y1)};
}

}  // namespace label::detail
