#pragma once

#include "label/label_document.h"

namespace label {

// The label's grey raster as an 8-bit greyscale PNG, one pixel per printer dot, before the
// threshold of the printer encoding. Pure and thread-safe. Throws LabelError.
Bytes renderPreview(const LabelDocument& document);

}  // namespace label
