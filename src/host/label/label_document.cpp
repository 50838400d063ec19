#include "label/label_document.h"

#include "label/pdf_access.h"
#include "label/structure_limits.h"

#include <cmath>
#include <exception>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace label {

namespace {

constexpr qint64 kMaxBytes = 20 * 1024 * 1024;

LabelError unreadable() {
    return LabelError(
        LABEL_TEXT("Un PDF non chiffré d’une seule page est requis (20 Mo maximum)."));
}

LabelError wrongFormat() {
    return LabelError(LABEL_TEXT(
        "Le PDF doit être en portrait, au format 100 × 150 mm ou 4 × 6 pouces, sans rotation."));
}

// The page's /Rotate (inherited through the page tree) in degrees within [0, 360).
// An entry that is not a number counts as absent, as it does for the renderer.
double rotationOf(QPDFPageObjectHelper& page) {
    const double degrees = detail::numberOf(page.getAttribute("/Rotate", false));
    if (std::isnan(degrees)) {
        return 0.0;
    }
    const double turned = std::fmod(degrees, 360.0);
    return turned < 0.0 ? turned + 360.0 : turned;
}

}  // namespace

LabelDocument load(Bytes pdf) {
    if (sizeOf(pdf) > kMaxBytes) {
        throw unreadable();
    }
    try {
        QPDF reader;
        detail::openSilently(reader, pdf);
        if (reader.isEncrypted()) {
            throw unreadable();
        }
        // qpdf lists pages recursively, one call per level of the tree: bound the tree first.
        detail::checkPageTree(reader, unreadable());
        const auto& pages = reader.getAllPages();
        if (pages.size() != 1) {
            throw unreadable();
        }
        QPDFPageObjectHelper page(pages.front());
        const detail::PageBox media = detail::pageBoxOf(page.getAttribute("/MediaBox", false));
        if (rotationOf(page) != 0.0) {
            throw wrongFormat();
        }
        const double widthMM = media.width * 25.4 / 72.0;
        const double heightMM = media.height * 25.4 / 72.0;
        // Written so that a NaN fails every comparison and is refused.
        const bool sized =
            widthMM >= 95.0 && widthMM <= 105.0 && heightMM >= 145.0 && heightMM <= 155.0;
        if (!sized) {
            throw wrongFormat();
        }
        // What drawing the page would cost, read from its structure before anyone draws it.
        detail::checkDrawingCost(reader, pages.front());
        return LabelDocument{std::move(pdf), widthMM, heightMM};
    } catch (const LabelError&) {
        throw;
    } catch (const std::exception&) {
        throw unreadable();
    }
}

}  // namespace label
