// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "label/label_text.h"

// What was found in a refused label, in the few words that follow the refusal's sentence: the
// user reads why the file is not a label, and support reads what to ask its sender for.
namespace label {

// The file holds no byte.
Text emptyFileDetail();
// The bytes cannot be read as a PDF.
Text notPdfDetail();
// The PDF is encrypted.
Text encryptedDetail();
// "aucune page", "1 page", "2 pages".
Text pageCountDetail(qint64 pages);
// A file size in mebibytes with one decimal ("24,3 Mo"); in bytes ("20 971 521 octets", narrow
// no-break spaces between groups) where one decimal would no longer tell it from 20 Mo.
Text fileSizeDetail(qint64 bytes);
// The page's size in mm: "page de 105,00 × 148,50 mm" (two decimals, as the size check compares
// them), or "page en paysage (148 × 105 mm)" when wider than high (at most one decimal), or
// "dimensions de la page illisibles" when the media box gives no size.
Text pageSizeDetail(double widthMM, double heightMM);
// "page tournée de 90°".
Text rotationDetail(double degrees);

}  // namespace label
