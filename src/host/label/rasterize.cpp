// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/rasterize.h"

#include "label/drawn_page.h"

namespace label {

// Passes the document to drawPage and turns its result into the raster.
LabelRaster rasterize(const LabelDocument& document) {
    return detail::rasterOf(detail::drawPage(document));
}

}  // namespace label
