// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_document.h"

namespace label {

// The label as the printer prints it, as an 8-bit greyscale PNG, one pixel per printer dot: each
// dot black (0) where the printer encoding sends a dot, white (255) elsewhere. A grey that the
// printer leaves white (128 and lighter) is white here too, also where it covers black. Pure and
// thread-safe. Throws LabelError.
Bytes renderPreview(const LabelDocument& document);

}  // namespace label
