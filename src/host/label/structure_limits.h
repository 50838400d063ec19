// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_document.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace label::detail {

// Bounds on what a label may ask of the reader and the renderer, read from the file's structure
// before anything is drawn. A real label stays far below each of them.
inline constexpr int kMaxPageTreeDepth = 32;
inline constexpr int kMaxPageTreeNodes = 256;
inline constexpr size_t kMaxObjects = 100'000;
inline constexpr double kMaxImagePixels = 64.0 * 1024 * 1024;
inline constexpr double kMaxImageBytes = 256.0 * 1024 * 1024;
inline constexpr double kMaxDrawnPixels = 128.0 * 1024 * 1024;
inline constexpr int kMaxFormDepth = 12;
inline constexpr double kMaxFormDraws = 4096;

// The refusals below, as the user reads them.
Text tooComplexMessage();
Text tooManyObjectsMessage();
Text imageTooLargeMessage();
Text tooManyDrawingsMessage();
Text unreadableStructureMessage();

// The number of pages of the document, counted by walking its whole page tree without recursion.
// Throws LabelError(tooComplexMessage()) for a tree deeper than kMaxPageTreeDepth or with more
// than kMaxPageTreeNodes nodes (loops included). A page-tree node that the reader could not parse
// (a structure nested beyond its reach) throws LabelError(unreadableStructureMessage()).
// Only then may qpdf's own page listing, which recurses once per level, be used.
int checkPageTree(QPDF& pdf);

// Throws LabelError when the file holds more than kMaxObjects objects, when the page's content
// is longer than a label's drawing ever is, or when what page `page` draws goes beyond the
// bounds above: an image's declared size (in its dictionary, in its JPEG, JPEG 2000 or JBIG2
// header, or an inline image's), the pixels drawn in all, the nesting and number of form
// drawings. Forms, annotation appearances, soft masks' groups, tiling patterns and Type3 glyphs
// are walked alike; XObject names are compared as the reader keys them (#xx decoded).
void checkDrawingCost(QPDF& pdf, QPDFObjectHandle page);

// The colour components of an image colour space (ICC profiles, indexed and special spaces
// included), or 0 when unknown.
int componentsOf(QPDFObjectHandle colorSpace);

}  // namespace label::detail
