// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_document.h"

namespace label {

// Page 1 drawn at 8 dots per millimetre: one grey byte per printer dot (0 black, 255 white),
// rows from the top edge of the page, each row left to right, no padding between rows.
struct LabelRaster {
    Bytes pixels;
    qint64 widthDots = 0;
    qint64 heightDots = 0;
};

// Draws page 1 without antialiasing so that its media box covers the raster exactly; a page
// that is one upright image is sampled from it by nearest neighbour. Pure and thread-safe.
// Throws LabelError ("PDF illisible.", "Rendu PDF indisponible.", "Rendu PDF incomplet : …").
LabelRaster rasterize(const LabelDocument& document);

}  // namespace label
