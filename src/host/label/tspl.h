#pragma once

#include "label/label_document.h"

#include <QByteArray>

namespace label {

// Names the TSPL encoding below; journaled with each attempt and appended to label names.
inline constexpr char kEncoderName[] = "130B-white1-v2";

// The complete TSPL stream for one copy of the document. Throws LabelError.
QByteArray encodeTSPL(const LabelDocument& document);

}  // namespace label
