// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_text.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace label::detail {

// Keeps a qpdf object quiet: warnings are collected, never written anywhere.
void silence(QPDF& pdf);

// Opens `bytes` (which must outlive `pdf`) with a silenced reader. Throws qpdf's exceptions.
void openSilently(QPDF& pdf, const Bytes& bytes);

// PDF white space, and the characters that end a token in a content stream (white space and
// delimiters).
bool isPdfSpace(char c);
bool endsPdfToken(char c);

// Whether the object is the PDF name `name` ("/Image").
bool isName(QPDFObjectHandle object, const char* name);

// The value of a PDF integer or real, read without the process locale; NaN for anything else.
double numberOf(QPDFObjectHandle object);

// A rectangle of four numbers, in points, with non-negative sides.
struct PageBox {
    double minX = 0.0;
    double minY = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// Reads a PDF rectangle; every field is NaN when it is not an array of four numbers.
PageBox pageBoxOf(QPDFObjectHandle rectangle);

}  // namespace label::detail
