// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/label_document.h"

#include "label/pdf_access.h"
#include "label/refusal_detail.h"
#include "label/structure_limits.h"

#include <cmath>
#include <exception>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace label {

namespace {

constexpr qint64 kMaxBytes = 20 * 1024 * 1024;

LabelError unreadable(Text found) {
    return LabelError(LABEL_TEXT("Un PDF non chiffré d’une seule page est requis (20 Mo maximum)."),
                      std::move(found));
}

LabelError wrongFormat(Text found) {
    return LabelError(
        LABEL_TEXT(
            "Le PDF doit être en portrait, au format 100 × 150 mm ou 4 × 6 pouces, sans rotation."),
        std::move(found));
}

// Whether `value` lies between the bounds, each widened by the tolerance. False for a NaN.
bool within(double value, double low, double high) {
    return value >= low - kSizeToleranceMM && value <= high + kSizeToleranceMM;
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
        throw unreadable(fileSizeDetail(sizeOf(pdf)));
    }
    if (sizeOf(pdf) == 0) {
        throw unreadable(emptyFileDetail());
    }
    try {
        QPDF reader;
        try {
            detail::openSilently(reader, pdf);
        } catch (const QPDFExc& error) {
            // A file that needs a password is encrypted; it opens no further.
            if (error.getErrorCode() == qpdf_e_password) {
                throw unreadable(encryptedDetail());
            }
            throw;
        }
        if (reader.isEncrypted()) {
            throw unreadable(encryptedDetail());
        }
        // qpdf lists pages recursively, one call per level of the tree: bound the tree first.
        const int counted = detail::checkPageTree(reader);
        if (counted > 1) {
            throw unreadable(pageCountDetail(counted));
        }
        const auto& pages = reader.getAllPages();
        if (pages.size() != 1) {
            throw unreadable(pageCountDetail(qint64(pages.size())));
        }
        QPDFPageObjectHelper page(pages.front());
        const detail::PageBox media = detail::pageBoxOf(page.getAttribute("/MediaBox", false));
        const double widthMM = media.width * 25.4 / 72.0;
        const double heightMM = media.height * 25.4 / 72.0;
        const bool sized = within(widthMM, 95.0, 105.0) && within(heightMM, 145.0, 155.0);
        const double rotation = rotationOf(page);
        if (rotation != 0.0) {
            // Both faults where there are two: turning the page back would not be enough.
            throw wrongFormat(sized ? rotationDetail(rotation)
                                    : rotationDetail(rotation) + LABEL_TEXT(" · ") +
                                          pageSizeDetail(widthMM, heightMM));
        }
        if (!sized) {
            throw wrongFormat(pageSizeDetail(widthMM, heightMM));
        }
        // What drawing the page would cost, read from its structure before anyone draws it.
        detail::checkDrawingCost(reader, pages.front());
        return LabelDocument{std::move(pdf), widthMM, heightMM};
    } catch (const LabelError&) {
        throw;
    } catch (const std::exception&) {
        throw unreadable(notPdfDetail());
    }
}

}  // namespace label
