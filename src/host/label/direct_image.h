// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_text.h"

#include "label/pdf_access.h"

#include <optional>
#include <qpdf/QPDFObjectHandle.hh>

namespace label::detail {

// When the page's only drawing is one image placed upright (scaled or flipped, neither rotated
// nor sheared), with no mask, no annotation, and data that qpdf decodes (no filter or the
// general ones, baseline JPEG in grey or RGB) in a colour space of grey, RGB, CMYK or an index
// over them: the dot grid of `widthDots` × `heightDots` grey bytes (top row first) in which each
// dot takes the image pixel under its centre, nearest neighbour, white outside the image.
// Otherwise nothing, and the page is to be drawn by the renderer.
std::optional<Bytes> sampleSingleImage(QPDFObjectHandle page, const PageBox& media,
                                       qint64 widthDots, qint64 heightDots);

}  // namespace label::detail
