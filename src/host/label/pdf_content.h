// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_text.h"

#include <string>
#include <utility>
#include <vector>

namespace label {

// Operators of a PDF page's content stream, for the labels that the program draws itself.
// Numbers are written in their shortest exact form with a full stop, whatever the locale.

// One line of text in font resource `font` ("F1") at `size` points, its baseline starting at
// (x, y). The text is written in the standard fonts' WinAnsiEncoding: Latin-1 and ’. Throws
// std::invalid_argument for any other character.
std::string pdfText(const std::string& font, int size, double x, double y, const Text& line);

// A straight line from (x1, y1) to (x2, y2), stroked.
std::string pdfStrokedLine(double x1, double y1, double x2, double y2);

// A rectangle with its lower-left corner at (x, y), stroked.
std::string pdfStrokedRectangle(double x, double y, double width, double height);

// A rectangle with its lower-left corner at (x, y), filled.
std::string pdfFilledRectangle(double x, double y, double width, double height);

// A one-page PDF whose media box is width × height points from the origin, drawing `content`,
// with the standard fonts of `fonts` (resource name such as "/F1", base font such as
// "/Helvetica") in WinAnsiEncoding, its content stream uncompressed. The same arguments give
// the same bytes.
Bytes onePagePDF(double width, double height, const std::string& content,
                 const std::vector<std::pair<std::string, std::string>>& fonts);

}  // namespace label
