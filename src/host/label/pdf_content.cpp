// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/pdf_content.h"

#include "label/decimal_text.h"

#include <cstdio>
#include <stdexcept>

namespace label {

namespace {

// Writes a small PDF by hand: the drawing functions each return a piece of content stream, which
// the caller joins in painting order and gives to onePagePDF() to be wrapped in numbered objects.
// Numbers go through shortestDecimal(), and text becomes hexadecimal strings, so parentheses and
// backslashes need no escaping.
std::string number(double value) {
    return shortestDecimal(value);
}

// The text in WinAnsiEncoding, as a PDF hexadecimal string.
std::string winAnsiHex(const Text& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex = "<";
    for (const char32_t c : codePointsOf(text)) {
        auto code = unsigned(c);
        // The curly apostrophe is the one character remapped; the ranges accepted below have the
        // same codes in Unicode and WinAnsiEncoding.
        if (code == 0x2019) {
            code = 0x92;  // ’
        } else if (!((code >= 0x20 && code <= 0x7E) || (code >= 0xA0 && code <= 0xFF))) {
            throw std::invalid_argument("character outside WinAnsiEncoding");
        }
        // Two digits per character, high half first: é, 0xE9, gives "E9".
        hex += kDigits[code >> 4];
        hex += kDigits[code & 0xF];
    }
    return hex + ">";
}

std::string rectangle(double x, double y, double width, double height) {
    return number(x) + " " + number(y) + " " + number(width) + " " + number(height) + " re";
}

}  // namespace

// `font` comes without its slash, added here, whereas onePagePDF() expects names that carry it:
// "F1" here matches "/F1" there. The point x, y is the start of the baseline.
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

// Object numbers are positions in `objects` plus one, and the references are written as literals,
// so the order of the push_back calls matters: catalogue 1, page tree 2, page 3, content 4, fonts
// from 5.
Bytes onePagePDF(double width, double height, const std::string& content,
                 const std::vector<std::pair<std::string, std::string>>& fonts) {
    // Written out directly: a catalogue, the page tree, the page, its content and one object
    // per font, then the cross-reference table with each object's offset.
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string fontResources;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        // The first font is object 5, the second 6, in the order the loop below adds them.
        fontResources += fonts[i].first + " " + std::to_string(5 + i) + " 0 R ";
    }
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(width) + " " +
                      number(height) + "] /Resources << /Font << " + fontResources +
                      ">> >> /Contents 4 0 R >>");
    // The length counts the content alone, not the line break before endstream.
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
    for (const auto& font : fonts) {
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont " + font.second +
                          " /Encoding /WinAnsiEncoding >>");
    }

    // The comment's four bytes above 127 mark the file as binary for tools that would otherwise
    // treat it as text.
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so that it points at the object's number.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t table = pdf.size();
    // One more than the objects, for the free entry 0 that heads the table.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        // Each entry must be exactly 20 bytes, including the space before the line break; the 21st
        // holds the terminating zero.
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return Bytes(pdf.data(), static_cast<qint64>(pdf.size()));
}

}  // namespace label
