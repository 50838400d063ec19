// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_document.h"

#include <QByteArray>

// Labels for the print tests, built at run time.

// A checked 100 × 150 mm label (the calibration drawing; 4 × 6 in when `inches`).
label::LabelDocument sampleLabel(bool inches = false);

// A PDF that the label check accepts (one page in its page tree, right size) but that the
// renderer cannot draw: the page tree's /Count says 0, so the renderer finds no page.
QByteArray undrawablePDF();
