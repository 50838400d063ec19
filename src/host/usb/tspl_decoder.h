// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

namespace usb {

// A TSPL stream of the form the label encoder writes:
//   "SIZE <w> mm,<h> mm\r\nDIRECTION 0,0\r\nREFERENCE 0,0\r\nCLS\r\n"
//   "BITMAP 0,0,<rowBytes>,<height>,0," <rowBytes × height raw bytes> "\r\nPRINT 1,1\r\n"
// Bitmap rows run top to bottom; the most significant bit of a byte is the leftmost dot; a bit of
// 1 is white.
struct TsplLabel {
    double widthMM = 0.0;
    double heightMM = 0.0;
    int rowBytes = 0;
    int height = 0;
    QByteArray bitmap;

    // Dots across: the SIZE width at 8 dots per millimetre when the rows hold exactly that many
    // (the rest of the last byte is padding), else every bit of a row.
    int widthDots() const;
};

// Reads a stream of exactly that form; anything else gives no label and, when `error` is given,
// a French sentence saying what did not match.
std::optional<TsplLabel> decodeTspl(const QByteArray& stream, QString* error = nullptr);

// The bitmap as an 8-bit grey picture, widthDots() × height: white 255, black 0.
QImage tsplImage(const TsplLabel& label);

}  // namespace usb
