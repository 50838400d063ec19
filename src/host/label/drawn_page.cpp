// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/drawn_page.h"

#include "label/decimal_text.h"
#include "label/direct_image.h"
#include "label/image_damage.h"
#include "label/pdf_access.h"
#include "label/structure_limits.h"

#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <splash/SplashBitmap.h>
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
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace label {

namespace {

LabelError unreadable() {
    return LabelError(LABEL_TEXT("PDF illisible."));
}

LabelError noSurface() {
    return LabelError(LABEL_TEXT("Rendu PDF indisponible."));
}

LabelError incomplete() {
    return LabelError(
        LABEL_TEXT("Rendu PDF incomplet : le PDF est endommagé ou demande trop de mémoire."));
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
            (void)held;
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
    if (detail::checkPageTree(reader) > 1) {
        throw unreadable();
    }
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

// Poppler's Splash device, except that it leaves the page as drawn when it ends: each dot's grey
// and its coverage (alpha) over the blank page, which overWhite() then lays over white paper in
// the same pass that copies it out. (The device's own last pass does the same arithmetic, one
// dot at a time, and takes as long as a fifth of a whole label's drawing.)
//
// It also fills axis-aligned rectangles with their sides moved to the nearest dot boundary. Splash
// prints a dot when its centre is inside a shape; an edge that falls exactly on a dot centre leaves
// that dot to neither of two shapes sharing the edge, and a module grid at 2.5 dots per module
// prints with white seams. Rounding the edges prints the same dots wherever no edge falls on a
// centre, the dot to exactly one of the two shapes where one does, and a bar always gets its width
// rounded up or down, never widened. A rectangle thinner than a dot (a rule of 0.1 pt) keeps the
// dot under its middle.
//
// A straight line along the dot grid with butt or projecting caps is a rectangle too (barcode
// bars are often drawn that way): it is stroked as the line whose sides and ends are that
// rectangle's, moved to dot boundaries, so that it prints the dots of the same bar filled.
class DrawingDevice : public SplashOutputDev {
public:
    using SplashOutputDev::SplashOutputDev;
    void endPage() override {}
    void fill(GfxState* state) override { fillSnapped(state, false); }
    void eoFill(GfxState* state) override { fillSnapped(state, true); }
    void stroke(GfxState* state) override;

private:
    void fillSnapped(GfxState* state, bool evenOdd);
};

// Whether the points of a closed subpath make only horizontal and vertical edges on the dot grid.
bool rectilinear(const std::vector<double>& xs, const std::vector<double>& ys) {
    const std::size_t n = xs.size();
    if (n < 4) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        if (xs[i] != xs[j] && ys[i] != ys[j]) {
            // Equal up to the rounding of the page matrix.
            if (std::fabs(xs[i] - xs[j]) > 1e-6 && std::fabs(ys[i] - ys[j]) > 1e-6) {
                return false;
            }
        }
    }
    return true;
}

// A dot boundary for a coordinate: the nearest one, halves downwards. The page's scale, a
// ten-millionth short, and its nudge move a side drawn on a dot centre by up to a ten-thousandth
// of a dot either way across the page: within a thousandth of a half, sides round downwards, so
// that every bar drawn on dot centres keeps its width. Either direction keeps widths; at 1.5
// dots per module, where modules print 2 and 1 dots in turn, this one starts a symbol drawn on
// whole dots with the narrow module, the phase in which DataMatrix readers find it.
double snapped(double value) {
    return std::ceil(value - 0.5 - 1e-3);
}

// The two sides of a rectangle from `low` to `high`: rounded, at least one dot apart (the dot
// holding the middle) when the rectangle is not empty, and moved a hundredth of a dot inwards.
// Splash fills a single rectangle by the dot centres inside it and a path of several by every
// dot that it touches: a side that falls on no dot boundary gives the same dots either way.
std::pair<double, double> snappedSpan(double low, double high) {
    constexpr double kInset = 0.01;
    double from = snapped(low), to = snapped(high);
    if (from == to && high > low) {
        from = std::floor((low + high) / 2.0);
        to = from + 1.0;
    }
    return {from + kInset, to - kInset};
}

// The corners of one closed subpath in dots, and whether they are moved to dot boundaries.
struct Outline {
    GfxSubpath* subpath = nullptr;
    std::vector<double> xs, ys;
    bool rectangle = false;
    bool snap = false;
};

// Whether the fill covers the point (x, y) of the page: the winding number of the outlines
// around it, or the parity of their crossings for the even-odd rule.
bool covered(const std::vector<Outline>& outlines, double x, double y, bool evenOdd) {
    int winding = 0, crossings = 0;
    for (const Outline& outline : outlines) {
        const std::size_t n = outline.xs.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = (i + 1) % n;
            const double x0 = outline.xs[i], y0 = outline.ys[i];
            const double x1 = outline.xs[j], y1 = outline.ys[j];
            if ((y0 <= y) != (y1 <= y) && x0 + (y - y0) * (x1 - x0) / (y1 - y0) > x) {
                ++crossings;
                winding += y1 > y0 ? 1 : -1;
            }
        }
    }
    return evenOdd ? crossings % 2 != 0 : winding != 0;
}

// Outlines whose fill sides the drawing checks edge by edge, at most: beyond it (a symbol of
// thousands of modules in one path) only rectangles are moved, each side inwards.
constexpr std::size_t kMaxCheckedEdges = 2048;

void DrawingDevice::fillSnapped(GfxState* state, bool evenOdd) {
    GfxPath* path = const_cast<GfxPath*>(state->getPath());
    const double* m = state->getCTM();
    const double det = m[0] * m[3] - m[1] * m[2];
    // Only upright or quarter-turned pages have edges along the dot grid.
    const bool gridAligned = (m[1] == 0.0 && m[2] == 0.0) || (m[0] == 0.0 && m[3] == 0.0);
    if (path == nullptr || !gridAligned || det == 0.0) {
        evenOdd ? SplashOutputDev::eoFill(state) : SplashOutputDev::fill(state);
        return;
    }
    std::vector<Outline> outlines;
    bool allRectilinear = true, anyOutline = false, clockwise = false, anticlockwise = false;
    std::size_t edges = 0;
    for (int s = 0; s < path->getNumSubpaths(); ++s) {
        GfxSubpath* subpath = path->getSubpath(s);
        const int n = subpath->getNumPoints();
        Outline outline;
        outline.subpath = subpath;
        bool curved = false;
        outline.xs.assign(std::size_t(n), 0.0);
        outline.ys.assign(std::size_t(n), 0.0);
        for (int i = 0; i < n; ++i) {
            curved = curved || subpath->getCurve(i);
            state->transform(subpath->getX(i), subpath->getY(i), &outline.xs[std::size_t(i)],
                             &outline.ys[std::size_t(i)]);
        }
        // The closing point repeats the first one.
        if (n > 1 && outline.xs.front() == outline.xs.back() &&
            outline.ys.front() == outline.ys.back()) {
            outline.xs.pop_back();
            outline.ys.pop_back();
        }
        if (curved || outline.xs.size() < 4 || !rectilinear(outline.xs, outline.ys)) {
            allRectilinear = false;
            continue;
        }
        outline.rectangle = outline.xs.size() == 4;
        anyOutline = anyOutline || !outline.rectangle;
        double area = 0.0;
        for (std::size_t i = 0; i < outline.xs.size(); ++i) {
            const std::size_t j = (i + 1) % outline.xs.size();
            area += outline.xs[i] * outline.ys[j] - outline.xs[j] * outline.ys[i];
        }
        (area > 0.0 ? clockwise : anticlockwise) = true;
        edges += outline.xs.size();
        outlines.push_back(std::move(outline));
    }
    // A path of rectangles that all turn the same way, filled by the nonzero rule, covers the
    // inside of each: every side moves inwards. Holes (the even-odd rule, or a rectangle turning
    // the other way) and outlines around groups of modules need the fill side of each edge.
    const bool checkSides = allRectilinear && edges <= kMaxCheckedEdges &&
                            (anyOutline || evenOdd || (clockwise && anticlockwise));
    constexpr double kInset = 0.01;
    for (Outline& outline : outlines) {
        const std::size_t n = outline.xs.size();
        if (outline.rectangle) {
            const auto [minX, maxX] = std::minmax_element(outline.xs.begin(), outline.xs.end());
            const auto [minY, maxY] = std::minmax_element(outline.ys.begin(), outline.ys.end());
            const auto spanX = snappedSpan(*minX, *maxX);
            const auto spanY = snappedSpan(*minY, *maxY);
            const double middleX = (*minX + *maxX) / 2.0, middleY = (*minY + *maxY) / 2.0;
            // Checked sides start from the dot boundaries themselves.
            const double backX = checkSides ? kInset : 0.0, backY = checkSides ? kInset : 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                outline.xs[i] =
                    outline.xs[i] < middleX ? spanX.first - backX : spanX.second + backX;
                outline.ys[i] =
                    outline.ys[i] < middleY ? spanY.first - backY : spanY.second + backY;
            }
            outline.snap = true;
        } else if (checkSides) {
            std::vector<double> xs(n), ys(n);
            bool collapsed = false;
            for (std::size_t i = 0; i < n; ++i) {
                xs[i] = snapped(outline.xs[i]);
                ys[i] = snapped(outline.ys[i]);
            }
            // A part thinner than a dot would vanish: that outline stays as drawn.
            for (std::size_t i = 0; i < n && !collapsed; ++i) {
                const std::size_t j = (i + 1) % n;
                collapsed = (xs[i] == xs[j] && ys[i] == ys[j]) &&
                            (outline.xs[i] != outline.xs[j] || outline.ys[i] != outline.ys[j]);
            }
            if (!collapsed) {
                outline.xs = std::move(xs);
                outline.ys = std::move(ys);
                outline.snap = true;
            }
        }
    }
    if (checkSides) {
        // Each snapped edge moves a hundredth of a dot towards the side that the fill covers; an
        // edge with the fill on both sides (or neither) stays on its boundary.
        std::vector<std::pair<std::vector<double>, std::vector<double>>> moved;
        moved.reserve(outlines.size());
        for (const Outline& outline : outlines) {
            const std::size_t n = outline.xs.size();
            std::vector<double> dx(n, 0.0), dy(n, 0.0);
            for (std::size_t i = 0; outline.snap && i < n; ++i) {
                const std::size_t j = (i + 1) % n;
                const bool vertical = outline.xs[i] == outline.xs[j];
                const double midX = (outline.xs[i] + outline.xs[j]) / 2.0;
                const double midY = (outline.ys[i] + outline.ys[j]) / 2.0;
                const bool before = vertical ? covered(outlines, midX - 0.25, midY, evenOdd)
                                             : covered(outlines, midX, midY - 0.25, evenOdd);
                const bool after = vertical ? covered(outlines, midX + 0.25, midY, evenOdd)
                                            : covered(outlines, midX, midY + 0.25, evenOdd);
                const double shift = after && !before ? kInset : before && !after ? -kInset : 0.0;
                (vertical ? dx : dy)[i] = shift;
                (vertical ? dx : dy)[j] = shift;
            }
            moved.emplace_back(std::move(dx), std::move(dy));
        }
        for (std::size_t k = 0; k < outlines.size(); ++k) {
            for (std::size_t i = 0; i < outlines[k].xs.size(); ++i) {
                outlines[k].xs[i] += moved[k].first[i];
                outlines[k].ys[i] += moved[k].second[i];
            }
        }
    }

    struct Saved {
        GfxSubpath* subpath;
        std::vector<double> xs, ys;
    };
    std::vector<Saved> saved;
    for (const Outline& outline : outlines) {
        if (!outline.snap) {
            continue;
        }
        GfxSubpath* subpath = outline.subpath;
        Saved original{subpath, {}, {}};
        for (int i = 0; i < subpath->getNumPoints(); ++i) {
            original.xs.push_back(subpath->getX(i));
            original.ys.push_back(subpath->getY(i));
            const std::size_t k = std::size_t(i) % outline.xs.size();
            // Back to user space through the inverse of the page matrix.
            const double dx = outline.xs[k] - m[4], dy = outline.ys[k] - m[5];
            subpath->setX(i, (m[3] * dx - m[2] * dy) / det);
            subpath->setY(i, (m[0] * dy - m[1] * dx) / det);
        }
        saved.push_back(std::move(original));
    }
    if (evenOdd) {
        SplashOutputDev::eoFill(state);
    } else {
        SplashOutputDev::fill(state);
    }
    // A fill may also set the clip ("re W f"): the path goes back as it was given.
    for (Saved& original : saved) {
        for (int i = 0; i < original.subpath->getNumPoints(); ++i) {
            original.subpath->setX(i, original.xs[std::size_t(i)]);
            original.subpath->setY(i, original.ys[std::size_t(i)]);
        }
    }
}

void DrawingDevice::stroke(GfxState* state) {
    const GfxPath* path = state->getPath();
    const double* m = state->getCTM();
    const double det = m[0] * m[3] - m[1] * m[2];
    const bool gridAligned = (m[1] == 0.0 && m[2] == 0.0) || (m[0] == 0.0 && m[3] == 0.0);
    double dashStart = 0.0;
    const int cap = state->getLineCap();
    const double width = state->getLineWidth();
    if (path == nullptr || !gridAligned || det == 0.0 || path->getNumSubpaths() < 1 ||
        !state->getLineDash(&dashStart).empty() || (cap != 0 && cap != 2) || !(width > 0.0)) {
        SplashOutputDev::stroke(state);
        return;
    }
    // The page's scale along each axis of the dot grid.
    const double scaleX = std::fabs(m[0]) + std::fabs(m[2]);
    const double scaleY = std::fabs(m[1]) + std::fabs(m[3]);
    struct Line {
        double x0, y0, x1, y1, width;  // in user space
    };
    std::vector<Line> lines;
    for (int s = 0; s < path->getNumSubpaths(); ++s) {
        const GfxSubpath* subpath = path->getSubpath(s);
        if (subpath->getNumPoints() != 2 || subpath->getCurve(1) || subpath->isClosed()) {
            SplashOutputDev::stroke(state);
            return;
        }
        double x0, y0, x1, y1;
        state->transform(subpath->getX(0), subpath->getY(0), &x0, &y0);
        state->transform(subpath->getX(1), subpath->getY(1), &x1, &y1);
        const bool vertical = std::fabs(x0 - x1) <= 1e-6 && std::fabs(y0 - y1) > 1e-6;
        const bool horizontal = std::fabs(y0 - y1) <= 1e-6 && std::fabs(x0 - x1) > 1e-6;
        if (!vertical && !horizontal) {
            SplashOutputDev::stroke(state);
            return;
        }
        // The rectangle that the renderer would fill, in dots: half the width on either side,
        // and half the width past each end for projecting caps.
        const double across = width * (vertical ? scaleX : scaleY) / 2.0;
        const double reach = cap == 2 ? width * (vertical ? scaleY : scaleX) / 2.0 : 0.0;
        const double middle = vertical ? x0 : y0;
        const auto [low, high] = vertical ? std::minmax(y0, y1) : std::minmax(x0, x1);
        const auto side = snappedSpan(middle - across, middle + across);
        const auto ends = snappedSpan(low - reach, high + reach);
        const double centre = (side.first + side.second) / 2.0;
        // Back to user space through the inverse of the page matrix.
        const auto user = [&](double dx, double dy, double& ux, double& uy) {
            dx -= m[4];
            dy -= m[5];
            ux = (m[3] * dx - m[2] * dy) / det;
            uy = (m[0] * dy - m[1] * dx) / det;
        };
        Line line{};
        if (vertical) {
            user(centre, ends.first, line.x0, line.y0);
            user(centre, ends.second, line.x1, line.y1);
            line.width = (side.second - side.first) / scaleX;
        } else {
            user(ends.first, centre, line.x0, line.y0);
            user(ends.second, centre, line.x1, line.y1);
            line.width = (side.second - side.first) / scaleY;
        }
        lines.push_back(line);
    }
    // One stroke a line, each with its own width, butt-capped; the state goes back as given.
    GfxPath* original = path->copy();
    state->setLineCap(0);
    updateLineCap(state);
    for (const Line& line : lines) {
        auto* single = new GfxPath();
        single->moveTo(line.x0, line.y0);
        single->lineTo(line.x1, line.y1);
        state->setPath(single);
        state->setLineWidth(line.width);
        updateLineWidth(state);
        SplashOutputDev::stroke(state);
    }
    state->setPath(original);
    state->setLineWidth(width);
    updateLineWidth(state);
    state->setLineCap(cap);
    updateLineCap(state);
}

// Dot by dot, the grey `colour` drawn with coverage `alpha` over white paper, exactly as the
// device would lay it: (255 − alpha) × 255 + alpha × colour, divided by 255 the renderer's way
// (x + x/256 + 128) / 256. Every step fits in 16 bits.
void overWhite(const uchar* colour, const uchar* alpha, qint64 count, uchar* out) {
    qint64 i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i white = _mm_set1_epi16(static_cast<short>(255 * 255));
    const __m128i half = _mm_set1_epi16(128);
    const auto lay = [&](__m128i c, __m128i a) {
        const __m128i t = _mm_sub_epi16(white, _mm_mullo_epi16(a, _mm_sub_epi16(full, c)));
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), half), 8);
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + i));
        const __m128i low = lay(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(a, zero));
        const __m128i high = lay(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(a, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < count; ++i) {
        const unsigned t = 255u * 255u - unsigned(alpha[i]) * (255u - colour[i]);
        out[i] = uchar((t + (t >> 8) + 128) >> 8);
    }
}

}  // namespace

namespace detail {

bool DrawnPage::coversGrid() const {
    return width == widthDots && height == heightDots && sizeOf(grey) == widthDots * heightDots;
}

const unsigned char* DrawnPage::rows() const {
    return reinterpret_cast<const unsigned char*>(grey.data());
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
        // Damaged image data is drawn by the decoders without a word: look before drawing.
        checkImageData(page, false);
        // A page that is one upright image needs no renderer: each dot takes its pixel.
        if (auto sampled = sampleSingleImage(page, media, drawn.widthDots, drawn.heightDots)) {
            drawn.grey = std::move(*sampled);
            drawn.width = drawn.widthDots;
            drawn.height = drawn.heightDots;
            drawn.sampled = true;
            return drawn;
        }
        checkImageData(page, true);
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
    // The stream reads the copy in place; the document is gone before the copy.
    std::unique_ptr<PDFDoc> pdf;
    try {
        pdf = std::make_unique<PDFDoc>(
            new MemStream(drawable.pdf.data(), 0, Goffset(drawable.pdf.size()), Object(objNull)));
    } catch (const std::bad_alloc&) {
        throw noSurface();
    }
    if (!pdf->isOk() || pdf->isEncrypted() || pdf->getNumPages() < 1 ||
        pdf->getPage(1) == nullptr) {
        throw unreadable();
    }

    // No antialiasing, no hinting, white paper: every dot is the page's own colour or white.
    SplashColor paper;
    paper[0] = paper[1] = paper[2] = 0xff;
    paper[3] = 0;
    DrawingDevice device(splashModeMono8, 4, false, paper, true, splashThinLineDefault);
    device.setFontAntialias(false);
    device.setVectorAntialias(false);
    device.setFreeTypeHinting(false, false);
    device.startDoc(pdf.get());
    // Separate factors so that the media box spans exactly widthDots × heightDots. Both are a
    // ten-millionth short: at exactly one image pixel per dot the renderer otherwise draws an
    // image one dot too wide, while no vector edge moves by a visible fraction of a dot.
    constexpr double kScale = 1.0 - 1e-7;
    const double xres = double(drawn.widthDots) * 72.0 / drawable.media.width * kScale;
    const double yres = double(drawn.heightDots) * 72.0 / drawable.media.height * kScale;
    // Drawn for printing: annotations follow their Print and Hidden flags, not NoView.
    constexpr bool kPrinting = true;
    try {
        pdf->displayPageSlice(&device, 1, xres, yres, 0, false, true, kPrinting, -1, -1, -1, -1,
                              nullptr, nullptr, nullptr, nullptr, true);
    } catch (const std::bad_alloc&) {
        throw noSurface();
    }
    const SplashBitmap* bitmap = device.getBitmap();
    if (bitmap == nullptr || bitmap->getMode() != splashModeMono8 ||
        bitmap->getAlphaPtr() == nullptr || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0) {
        throw noSurface();
    }
    if (watch.reported()) {
        throw incomplete();
    }
    drawn.width = bitmap->getWidth();
    drawn.height = bitmap->getHeight();
    try {
        drawn.grey = uninitializedBytes(drawn.width * drawn.height);
    } catch (const std::bad_alloc&) {
        throw noSurface();
    }
    // The colour rows are padded; the alpha rows are not.
    uchar* out = reinterpret_cast<uchar*>(drawn.grey.data());
    for (qint64 y = 0; y < drawn.height; ++y) {
        overWhite(bitmap->getDataPtr() + y * bitmap->getRowSize(),
                  bitmap->getAlphaPtr() + y * drawn.width, drawn.width, out + y * drawn.width);
    }
    return drawn;
}

LabelRaster rasterOf(const DrawnPage& page) {
    LabelRaster raster;
    raster.widthDots = page.widthDots;
    raster.heightDots = page.heightDots;
    if (page.coversGrid()) {
        raster.pixels = page.grey;
        return raster;
    }
    // The renderer rounds the page size itself: copy what overlaps, white stays elsewhere.
    try {
        raster.pixels = uninitializedBytes(raster.widthDots * raster.heightDots);
        std::memset(raster.pixels.data(), 255, std::size_t(sizeOf(raster.pixels)));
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
