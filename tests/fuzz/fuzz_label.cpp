// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/fuzz_entries.h"

#include "label/label_document.h"
#include "label/render_preview.h"
#include "label/tspl.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

void label(const std::uint8_t* data, std::size_t size) {
    const QByteArray pdf(reinterpret_cast<const char*>(data), qsizetype(size));
    label::LabelDocument document;
    try {
        document = label::load(pdf);
    } catch (const label::LabelError&) {
        return;
    }
    // An accepted label must either draw or be refused with the pipeline's own error.
    try {
        const QByteArray stream = label::encodeTSPL(document);
        if (stream.isEmpty()) {
            std::fputs("fuzz: an accepted label gave an empty stream\n", stderr);
            std::abort();
        }
        label::renderPreview(document);
    } catch (const label::LabelError&) {
    }
}

}  // namespace fuzz
