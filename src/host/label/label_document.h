#pragma once

#include "label/label_text.h"

namespace label {

// A checked one-page PDF label: the bytes exactly as received and the media box size in mm.
struct LabelDocument {
    Bytes pdf;
    double widthMM = 0.0;
    double heightMM = 0.0;
};

// Error of the label pipeline; its text form is the French sentence itself.
class LabelError : public ErrorBase {
public:
    using ErrorBase::ErrorBase;
};

// Accepts a one-page, unencrypted, unrotated PDF of about 100 × 150 mm (or 4 × 6 in),
// at most 20 MiB, or throws LabelError with the message for the user. A file whose structure
// asks more than any label could (page tree, object count, image sizes, nested drawings: see
// structure_limits.h) is refused with a message of its own before anything is drawn.
LabelDocument load(Bytes pdf);

}  // namespace label
