// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_text.h"

namespace label {

// A checked one-page PDF label: the bytes exactly as received and the media box size in mm.
struct LabelDocument {
    Bytes pdf;
    double widthMM = 0.0;
    double heightMM = 0.0;
};

// Error of the label pipeline; its text form is the French sentence itself. A refusal of the
// label's file also says, apart from the sentence, what was found ("2 pages", "page de 210,00 ×
// 297,00 mm": see refusal_detail.h); the detail is empty where there is nothing to measure.
class LabelError : public ErrorBase {
public:
    explicit LabelError(Text message, Text detail = {})
        : ErrorBase(std::move(message)), detail_(std::move(detail)) {}

    const Text& detail() const { return detail_; }

private:
    Text detail_;
};

// How far outside its nominal bounds a page's size may measure and still be taken: a hundredth
// of a millimetre, the last figure of the size as the printer is given it. An A6 page written
// as 297.638 points is 105.00007 mm wide.
inline constexpr double kSizeToleranceMM = 0.01;

// Accepts a one-page, unencrypted, unrotated PDF of 95 to 105 × 145 to 155 mm (each bound within
// kSizeToleranceMM), at most 20 MiB, or throws LabelError with the message for the user and what
// was found. A file whose structure
// asks more than any label could (page tree, object count, image sizes, nested drawings: see
// structure_limits.h) is refused with a message of its own before anything is drawn.
LabelDocument load(Bytes pdf);

}  // namespace label
