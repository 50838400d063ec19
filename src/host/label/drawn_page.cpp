#include "label/drawn_page.h"

#include "label/decimal_text.h"
#include "label/pdf_access.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <vector>

namespace label {

namespace {

LabelError unreadable() {
    return LabelError(QStringLiteral("PDF illisible."));
}

LabelError noSurface() {
    return LabelError(QStringLiteral("Rendu PDF indisponible."));
}

void ignorePopplerMessage(const std::string&, void*) {}

// A one-page PDF with nothing on it.
std::string blankPage() {
    QPDF writerDocument;
    detail::silence(writerDocument);
    writerDocument.emptyPDF();
    writerDocument.addPage(writerDocument.makeIndirectObject(QPDFObjectHandle::parse(
                               "<< /Type /Page /MediaBox [0 0 10 10] /Resources << >> >>")),
                           false);
    QPDFWriter writer(writerDocument);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Poppler reports parse problems through one process-wide function that writes to stderr unless
// replaced. It also builds its process-wide settings (character tables, system font lookups)
// when a first document opens and drops them when the last one closes, so every label drawn
// alone would rebuild them. A blank document held open for the life of the process keeps them;
// it is never drawn, and every label still gets its own document.
void preparePoppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function(ignorePopplerMessage, nullptr);
        try {
            static const std::string blank = blankPage();
            static const poppler::document* const held =
                poppler::document::load_from_raw_data(blank.data(), int(blank.size()));
            Q_UNUSED(held);
        } catch (const std::exception&) {
            // Only slower without it.
        }
    });
}

// The page to draw, in memory.
struct DrawablePage {
    std::string pdf;
    detail::PageBox media;
};

// Poppler draws a page's crop box. A private copy whose crop box is the media box (and whose
// rotation is none) makes it draw the media box, upright, over the whole raster.
DrawablePage drawableCopy(const QByteArray& bytes) {
    try {
        QPDF reader;
        detail::openSilently(reader, bytes);
        const auto& pages = reader.getAllPages();
        if (pages.empty()) {
            throw unreadable();
        }
        QPDFObjectHandle page = pages.front();
        DrawablePage drawable;
        drawable.media =
            detail::pageBoxOf(QPDFPageObjectHelper(page).getAttribute("/MediaBox", false));
        if (!(drawable.media.width > 0.0 && drawable.media.height > 0.0)) {
            throw unreadable();
        }
        // A bar edge that falls exactly on a dot centre would be rounded either way by
        // floating-point noise, so a 3-dot bar at a half-dot offset could print 2 or 4 dots.
        // Moving the page by a millionth of a point, far below anything visible, makes every
        // such edge round the same way. Poppler draws the crop box: both boxes are this one.
        constexpr double kNudge = 1e-6;
        const detail::PageBox box = drawable.media;
        const auto corner = [](double value) {
            return QPDFObjectHandle::newReal(shortestDecimal(value));
        };
        QPDFObjectHandle nudged = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
            corner(box.minX - kNudge), corner(box.minY + kNudge),
            corner(box.minX + box.width - kNudge), corner(box.minY + box.height + kNudge)});
        page.replaceKey("/MediaBox", nudged);
        page.replaceKey("/CropBox", nudged.shallowCopy());
        page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));

        QPDFWriter writer(reader);
        writer.setOutputMemory();
        // Stream data is copied as it is: nothing decoded, nothing compressed again.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        drawable.pdf.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
        return drawable;
    } catch (const LabelError&) {
        throw;
    } catch (const std::exception&) {
        throw unreadable();
    }
}

}  // namespace

namespace detail {

bool DrawnPage::coversGrid() const {
    return image.is_valid() && image.format() == poppler::image::format_gray8 &&
           image.width() == widthDots && image.height() == heightDots;
}

DrawnPage drawPage(const LabelDocument& document) {
    DrawnPage drawn;
    drawn.widthDots = std::llround(document.widthMM * 8.0);
    drawn.heightDots = std::llround(document.heightMM * 8.0);
    // No drawing surface for a size that no label has (NaN and infinities land here too).
    constexpr qint64 kMaxDots = 1 << 15;
    if (drawn.widthDots <= 0 || drawn.heightDots <= 0 || drawn.widthDots > kMaxDots ||
        drawn.heightDots > kMaxDots) {
        throw noSurface();
    }

    const DrawablePage drawable = drawableCopy(document.pdf);

    preparePoppler();
    std::unique_ptr<poppler::document> pdf(poppler::document::load_from_raw_data(
        drawable.pdf.data(), static_cast<int>(drawable.pdf.size())));
    if (!pdf || pdf->is_locked()) {
        throw unreadable();
    }
    std::unique_ptr<poppler::page> page(pdf->create_page(0));
    if (!page) {
        throw unreadable();
    }
    if (!poppler::page_renderer::can_render()) {
        throw noSurface();
    }

    poppler::page_renderer renderer;
    renderer.set_render_hints(0);
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_paper_color(0xffffffff);
    // Separate factors so that the media box spans exactly widthDots × heightDots.
    const double xres = double(drawn.widthDots) * 72.0 / drawable.media.width;
    const double yres = double(drawn.heightDots) * 72.0 / drawable.media.height;
    try {
        drawn.image = renderer.render_page(page.get(), xres, yres);
    } catch (const std::bad_alloc&) {
        throw noSurface();
    }
    if (!drawn.image.is_valid() || drawn.image.format() != poppler::image::format_gray8) {
        throw noSurface();
    }
    return drawn;
}

LabelRaster rasterOf(const DrawnPage& page) {
    LabelRaster raster;
    raster.widthDots = page.widthDots;
    raster.heightDots = page.heightDots;
    const bool whole = page.coversGrid();
    // The renderer rounds the page size itself: copy what overlaps, white stays elsewhere.
    try {
        raster.pixels = whole ? QByteArray(raster.widthDots * raster.heightDots, Qt::Uninitialized)
                              : QByteArray(raster.widthDots * raster.heightDots, char(255));
    } catch (const std::bad_alloc&) {
        throw noSurface();
    }
    const qint64 rows = std::min<qint64>(raster.heightDots, page.image.height());
    const qint64 columns = std::min<qint64>(raster.widthDots, page.image.width());
    const qint64 stride = page.image.bytes_per_row();
    const char* source = page.image.const_data();
    char* target = raster.pixels.data();
    for (qint64 y = 0; y < rows; ++y) {
        std::memcpy(target + y * raster.widthDots, source + y * stride,
                    static_cast<size_t>(columns));
    }
    return raster;
}

}  // namespace detail

}  // namespace label
