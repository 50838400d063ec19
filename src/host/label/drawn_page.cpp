#include "label/drawn_page.h"

#include "label/decimal_text.h"
#include "label/direct_image.h"
#include "label/pdf_access.h"
#include "label/structure_limits.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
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

LabelError incomplete() {
    return LabelError(
        QStringLiteral("Rendu PDF incomplet : le PDF est endommagé ou demande trop de mémoire."));
}

// What Poppler reported on this thread since the count was last reset. Poppler reports through
// one process-wide function, called on the thread that reads or draws, so each thread counts its
// own reports. It keeps drawing after most errors, allocation failures included, and leaves out
// what it could not read: a page drawn with any report is incomplete.
thread_local int popplerReports = 0;

void countPopplerReport(const std::string&, void*) {
    ++popplerReports;
}

// Poppler's memory functions write their failures ("Out of memory", "Bogus memory allocation
// size") to the C standard error stream without any report. While this thread draws, whatever it
// writes there counts as a report; every text still goes on to the original stream, and other
// threads' texts go there untouched.
thread_local bool drawing = false;

#if defined(__GLIBC__)
FILE* originalStderr = nullptr;

ssize_t watchStderr(void*, const char* text, size_t size) {
    if (drawing) {
        ++popplerReports;
    }
    return ssize_t(std::fwrite(text, 1, size, originalStderr));
}

void watchStandardError() {
    cookie_io_functions_t functions{};
    functions.write = watchStderr;
    FILE* watched = fopencookie(nullptr, "w", functions);
    if (watched != nullptr) {
        setvbuf(watched, nullptr, _IONBF, 0);
        std::fflush(stderr);
        originalStderr = stderr;
        stderr = watched;
    }
}
#else
void watchStandardError() {}
#endif

// Counts the reports of one reading and drawing on this thread.
class PopplerWatch {
public:
    PopplerWatch() {
        popplerReports = 0;
        drawing = true;
    }
    ~PopplerWatch() { drawing = false; }
    bool reported() const { return popplerReports != 0; }
};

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
        poppler::set_debug_error_function(countPopplerReport, nullptr);
        watchStandardError();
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

// The label's only page, read with the page tree bounded first.
QPDFObjectHandle onlyPage(QPDF& reader) {
    detail::checkPageTree(reader, unreadable());
    const auto& pages = reader.getAllPages();
    if (pages.empty()) {
        throw unreadable();
    }
    return pages.front();
}

detail::PageBox mediaOf(QPDFObjectHandle page) {
    const detail::PageBox media =
        detail::pageBoxOf(QPDFPageObjectHelper(page).getAttribute("/MediaBox", false));
    if (!(media.width > 0.0 && media.height > 0.0)) {
        throw unreadable();
    }
    return media;
}

// Poppler draws a page's crop box. A private copy whose crop box is the media box (and whose
// rotation is none) makes it draw the media box, upright, over the whole raster.
DrawablePage drawableCopy(QPDF& reader, QPDFObjectHandle page, const detail::PageBox& media) {
    DrawablePage drawable;
    drawable.media = media;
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
        corner(box.minX - kNudge), corner(box.minY + kNudge), corner(box.minX + box.width - kNudge),
        corner(box.minY + box.height + kNudge)});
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
}

}  // namespace

namespace detail {

bool DrawnPage::coversGrid() const {
    if (!sampled.isEmpty()) {
        return sampled.size() == widthDots * heightDots;
    }
    return image.is_valid() && image.format() == poppler::image::format_gray8 &&
           image.width() == widthDots && image.height() == heightDots;
}

const unsigned char* DrawnPage::rows() const {
    return reinterpret_cast<const unsigned char*>(sampled.isEmpty() ? image.const_data()
                                                                    : sampled.constData());
}

qint64 DrawnPage::stride() const {
    return sampled.isEmpty() ? image.bytes_per_row() : widthDots;
}

qint64 DrawnPage::drawnWidth() const {
    return sampled.isEmpty() ? image.width() : widthDots;
}

qint64 DrawnPage::drawnHeight() const {
    return sampled.isEmpty() ? image.height() : heightDots;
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

    DrawablePage drawable;
    try {
        QPDF reader;
        detail::openSilently(reader, document.pdf);
        QPDFObjectHandle page = onlyPage(reader);
        const PageBox media = mediaOf(page);
        // A page that is one upright image needs no renderer: each dot takes its pixel.
        if (auto sampled = sampleSingleImage(page, media, drawn.widthDots, drawn.heightDots)) {
            drawn.sampled = std::move(*sampled);
            return drawn;
        }
        drawable = drawableCopy(reader, page, media);
    } catch (const LabelError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw noSurface();
    } catch (const std::exception&) {
        throw unreadable();
    }

    preparePoppler();
    const PopplerWatch watch;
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
    // Separate factors so that the media box spans exactly widthDots × heightDots. Both are a
    // ten-millionth short: at exactly one image pixel per dot the renderer otherwise draws an
    // image one dot too wide, while no vector edge moves by a visible fraction of a dot.
    constexpr double kScale = 1.0 - 1e-7;
    const double xres = double(drawn.widthDots) * 72.0 / drawable.media.width * kScale;
    const double yres = double(drawn.heightDots) * 72.0 / drawable.media.height * kScale;
    try {
        drawn.image = renderer.render_page(page.get(), xres, yres);
    } catch (const std::bad_alloc&) {
        throw noSurface();
    }
    if (!drawn.image.is_valid() || drawn.image.format() != poppler::image::format_gray8) {
        throw noSurface();
    }
    if (watch.reported()) {
        throw incomplete();
    }
    return drawn;
}

LabelRaster rasterOf(const DrawnPage& page) {
    LabelRaster raster;
    raster.widthDots = page.widthDots;
    raster.heightDots = page.heightDots;
    if (!page.sampled.isEmpty() && page.coversGrid()) {
        raster.pixels = page.sampled;
        return raster;
    }
    const bool whole = page.coversGrid();
    // The renderer rounds the page size itself: copy what overlaps, white stays elsewhere.
    try {
        raster.pixels = whole ? QByteArray(raster.widthDots * raster.heightDots, Qt::Uninitialized)
                              : QByteArray(raster.widthDots * raster.heightDots, char(255));
    } catch (const std::bad_alloc&) {
        throw noSurface();
    }
    const qint64 rows = std::min<qint64>(raster.heightDots, page.drawnHeight());
    const qint64 columns = std::min<qint64>(raster.widthDots, page.drawnWidth());
    const qint64 stride = page.stride();
    const unsigned char* source = page.rows();
    char* target = raster.pixels.data();
    for (qint64 y = 0; y < rows; ++y) {
        std::memcpy(target + y * raster.widthDots, source + y * stride,
                    static_cast<size_t>(columns));
    }
    return raster;
}

}  // namespace detail

}  // namespace label
