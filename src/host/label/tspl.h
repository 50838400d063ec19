// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_document.h"
#include "label/rasterize.h"

namespace label {

// Names the TSPL encoding below; journaled with each attempt and appended to label names.
inline constexpr char kEncoderName[] = "130B-white1-v2";

// The complete TSPL stream for one copy of the document. Throws LabelError.
Bytes encodeTSPL(const LabelDocument& document);

// The stream for a raster already drawn from the document: SIZE from the document's millimetres,
// a BITMAP of the raster thresholded at 128 (darker prints, bit 1 = white, leftmost dot = MSB).
Bytes encodeTSPL(const LabelDocument& document, const LabelRaster& raster);

}  // namespace label
