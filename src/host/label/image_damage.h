// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_document.h"

#include <qpdf/QPDFObjectHandle.hh>

namespace label::detail {

// How an image's data may be damaged, as the user reads it.
Text truncatedImageMessage();     // « Image endommagée dans le PDF : données tronquées. »
Text inconsistentImageMessage();  // « Image endommagée dans le PDF : en-tête incohérent. »

// Neither Poppler nor the decoders behind the direct path report an image whose data ends early
// or disagrees with its own header: they fill the rest with white or grey, or leave the image
// out. Throws LabelError with one of the messages above for any image drawn by page `page`
// (through its forms too) whose JPEG, JPEG 2000 or JBIG2 data announces another size than the
// image's dictionary, or ends before its end (its end marker, a tile-part, a box or a segment
// longer than the data); with `inflate`, also for Flate data that ends before its last block.
void checkImageData(QPDFObjectHandle page, bool inflate);

// The same checks for one image stream.
void checkOneImage(QPDFObjectHandle image, bool inflate);

}  // namespace label::detail
