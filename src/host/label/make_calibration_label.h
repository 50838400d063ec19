// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_document.h"

namespace label {

// Draws the calibration label (frame, texts, a 20 mm square and a 50 mm ruler) as a one-page PDF
// for exactly 100 × 150 mm or 101.6 × 152.4 mm and returns what load() makes of it.
// Pure and thread-safe. Throws LabelError.
LabelDocument makeCalibrationLabel(double widthMM, double heightMM);

}  // namespace label
