// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/render_preview.h"

#include "label/rasterize.h"

#include <png.h>
#include <csetjmp>
#include <limits>
#include <new>

namespace label {

namespace {

// libpng reports errors by calling these, then jumps back to encodeGrey's setjmp. Nothing is
// printed: the caller turns a failure into its own message.
[[noreturn]] void jumpOnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

void appendBytes(png_structp png, png_bytep bytes, size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    bool full = false;
    try {
        out->append(reinterpret_cast<const char*>(bytes), static_cast<qint64>(length));
    } catch (const std::bad_alloc&) {
        full = true;
    }
    if (full) {
        png_error(png, "out of memory");  // outside the handler: no exception is left behind
    }
}

void flushNothing(png_structp) {}

// Writes `pixels` (rows of `width` grey bytes, top row first) as an 8-bit greyscale PNG with
// no ancillary chunk. No object with a destructor lives here, since libpng leaves this function
// by longjmp when it fails.
bool encodeGrey(const unsigned char* pixels, png_uint_32 width, png_uint_32 height, Bytes* out) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendBytes, flushNothing);
    // A label repeats itself from one row to the next (bars, text lines, white margins): the
    // "up" filter with light compression keeps the file small and the preview quick to make.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_write_row(png, pixels + size_t(y) * width);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Bytes renderPreview(const LabelDocument& document) {
    LabelRaster raster = rasterize(document);
    const LabelError unavailable(LABEL_TEXT("Aperçu indisponible."));
    // PNG dimensions are at most 2^31 − 1.
    constexpr qint64 kMaxSide = std::numeric_limits<png_int_32>::max();
    if (raster.widthDots <= 0 || raster.heightDots <= 0 || raster.widthDots > kMaxSide ||
        raster.heightDots > kMaxSide ||
        sizeOf(raster.pixels) != raster.widthDots * raster.heightDots) {
        throw unavailable;
    }
    // The threshold of the printer encoding (tspl.cpp): a grey below 128 prints.
    auto* dots = reinterpret_cast<unsigned char*>(raster.pixels.data());
    const qint64 count = sizeOf(raster.pixels);
    for (qint64 i = 0; i < count; ++i) {
        dots[i] = dots[i] < 128 ? 0 : 255;
    }
    Bytes png;
    try {
        png.reserve(sizeOf(raster.pixels) / 8);
    } catch (const std::bad_alloc&) {
        throw unavailable;
    }
    if (!encodeGrey(reinterpret_cast<const unsigned char*>(raster.pixels.data()),
                    static_cast<png_uint_32>(raster.widthDots),
                    static_cast<png_uint_32>(raster.heightDots), &png)) {
        throw unavailable;
    }
    return png;
}

}  // namespace label
