// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/tspl.h"

#include "label/decimal_text.h"
#include "label/drawn_page.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace label {

namespace {

// The high bits of 8 grey bytes, the first byte's in the most significant position. Read as a
// big-endian word, the multiplication gathers the eight bits 7, 15, … 63 into the top byte
// without carries.
unsigned highBits(const unsigned char* dots) {
    std::uint64_t word;
    std::memcpy(&word, dots, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    word &= 0x8080808080808080ull;
    return static_cast<unsigned>((word * 0x0002040810204081ull) >> 56);
}

// The stream for a grid of `width` × `height` grey dots whose rows start `stride` bytes apart.
Bytes encodeRows(const LabelDocument& document, const unsigned char* pixels, qint64 stride,
                 qint64 width, qint64 height) {
    const qint64 rowBytes = (width + 7) / 8;
    std::string header;
    header += "SIZE " + fixedDecimal(document.widthMM, 2) + " mm," +
              fixedDecimal(document.heightMM, 2) + " mm\r\n";
    header += "DIRECTION 0,0\r\nREFERENCE 0,0\r\nCLS\r\nBITMAP 0,0,";
    header += std::to_string(rowBytes) + "," + std::to_string(height) + ",0,";
    static constexpr char kTrailer[] = "\r\nPRINT 1,1\r\n";
    constexpr qint64 kTrailerSize = sizeof kTrailer - 1;

    const qint64 headerSize = static_cast<qint64>(header.size());
    Bytes stream = uninitializedBytes(headerSize + rowBytes * height + kTrailerSize);
    char* out = stream.data();
    std::copy(header.begin(), header.end(), out);
    out += headerSize;

    // A grey below 128 has its high bit clear and prints; the bit of a white dot is 1.
    const qint64 fullBytes = width / 8;
    const int rest = static_cast<int>(width % 8);
    for (qint64 y = 0; y < height; ++y) {
        const unsigned char* row = pixels + y * stride;
        for (qint64 k = 0; k < fullBytes; ++k) {
            *out++ = static_cast<char>(highBits(row + k * 8));
        }
        if (rest != 0) {
            const unsigned char* dots = row + fullBytes * 8;
            unsigned bits = 0xFF;  // padding dots stay white
            for (int i = 0; i < rest; ++i) {
                if (dots[i] < 128) {
                    bits &= ~(0x80u >> i);
                }
            }
            *out++ = static_cast<char>(bits);
        }
    }
    std::copy(kTrailer, kTrailer + kTrailerSize, out);
    return stream;
}

}  // namespace

Bytes encodeTSPL(const LabelDocument& document) {
    const detail::DrawnPage page = detail::drawPage(document);
    if (!page.coversGrid()) {
        return encodeTSPL(document, detail::rasterOf(page));
    }
    // Packed straight from the drawn rows: no raster copy.
    return encodeRows(document, page.rows(), page.stride(), page.widthDots, page.heightDots);
}

Bytes encodeTSPL(const LabelDocument& document, const LabelRaster& raster) {
    const qint64 width = raster.widthDots;
    const qint64 height = raster.heightDots;
    if (width <= 0 || height <= 0 || sizeOf(raster.pixels) != width * height) {
        throw LabelError(LABEL_TEXT("Rendu PDF indisponible."));
    }
    return encodeRows(document, reinterpret_cast<const unsigned char*>(raster.pixels.data()), width,
                      width, height);
}

}  // namespace label
