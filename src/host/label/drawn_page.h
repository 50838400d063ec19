// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_document.h"
#include "label/rasterize.h"

namespace label::detail {

// Page 1 of a label drawn for the label's dot grid, before it becomes a raster: sampled
// directly from its only image, or drawn by Poppler and laid over white paper.
struct DrawnPage {
    Bytes grey;  // drawnWidth() × drawnHeight() grey bytes, top row first, no padding
    qint64 width = 0;
    qint64 height = 0;
    qint64 widthDots = 0;
    qint64 heightDots = 0;
    bool sampled = false;  // taken from the page's only image, without the renderer

    // Whether the drawing has exactly the dot grid, so that its rows can be read in place.
    bool coversGrid() const;
    // The drawn rows, stride() bytes apart, drawnWidth() × drawnHeight() grey bytes.
    const unsigned char* rows() const;
    qint64 stride() const { return width; }
    qint64 drawnWidth() const { return width; }
    qint64 drawnHeight() const { return height; }
};

// Draws page 1 without antialiasing so that its media box covers the dot grid exactly; a page
// that is one upright image is sampled from it by nearest neighbour. Pure and thread-safe.
// Throws LabelError ("PDF illisible.", "Rendu PDF indisponible.", or "Rendu PDF incomplet…"
// when Poppler reported an error while reading or drawing, allocation failures included).
DrawnPage drawPage(const LabelDocument& document);

// The raster of the dot grid: the drawn rows where they overlap it, white elsewhere.
// Throws LabelError ("Rendu PDF indisponible.") when it cannot be allocated.
LabelRaster rasterOf(const DrawnPage& page);

}  // namespace label::detail
