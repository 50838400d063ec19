#pragma once

#include "label/label_document.h"
#include "label/rasterize.h"

#include <poppler-image.h>
#include <QtGlobal>

namespace label::detail {

// Page 1 of a label as Poppler drew it for the label's dot grid, before it becomes a raster.
struct DrawnPage {
    poppler::image image;  // 8-bit grey rows of image.bytes_per_row() bytes, top row first
    qint64 widthDots = 0;
    qint64 heightDots = 0;

    // Whether the image has exactly the dot grid, so that its rows can be read in place.
    bool coversGrid() const;
};

// Draws page 1 without antialiasing so that its media box covers the dot grid exactly.
// Pure and thread-safe. Throws LabelError ("PDF illisible.", "Rendu PDF indisponible.").
DrawnPage drawPage(const LabelDocument& document);

// The raster of the dot grid: the drawn rows where they overlap it, white elsewhere.
// Throws LabelError ("Rendu PDF indisponible.") when it cannot be allocated.
LabelRaster rasterOf(const DrawnPage& page);

}  // namespace label::detail
