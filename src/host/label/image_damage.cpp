// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/image_damage.h"

#include "label/pdf_access.h"

#include <libdeflate.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <set>
#include <string>
#include <vector>

namespace label::detail {

Text truncatedImageMessage() {
    return LABEL_TEXT("Image endommagée dans le PDF : données tronquées.");
}

Text inconsistentImageMessage() {
    return LABEL_TEXT("Image endommagée dans le PDF : en-tête incohérent.");
}

namespace {

// Forms nested deeper than this are not followed (the structure's bounds refuse them).
constexpr int kMaxDepth = 16;
// Flate data that would decode to more than this is left to the structure's own bounds.
constexpr double kMaxInflated = 256.0 * 1024 * 1024;

std::vector<QPDFObjectHandle> filtersOf(QPDFObjectHandle dict) {
    QPDFObjectHandle filters = dict.getKey("/Filter");
    if (filters.isArray()) {
        return filters.getArrayAsVector();
    }
    if (filters.isNull()) {
        return {};
    }
    return {filters};
}

// A JPEG stream: its frame's size against the dictionary's, and an end marker after its scans.
// In entropy-coded data a 0xFF byte is always followed by 0x00 or a restart marker, so the first
// 0xFF 0xD9 after a scan header is the end marker.
void checkJpeg(const unsigned char* data, size_t size, QPDFObjectHandle dict) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        throw LabelError(inconsistentImageMessage());
    }
    size_t at = 2;
    bool frame = false;
    while (true) {
        if (at + 4 > size) {
            throw LabelError(truncatedImageMessage());
        }
        if (data[at] != 0xFF) {
            throw LabelError(inconsistentImageMessage());
        }
        const unsigned marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD8 || marker == 0xD9) {
            throw LabelError(frame ? truncatedImageMessage() : inconsistentImageMessage());
        }
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            if (at + 9 > size) {
                throw LabelError(truncatedImageMessage());
            }
            const double height = double(size_t(data[at + 5]) << 8 | data[at + 6]);
            const double width = double(size_t(data[at + 7]) << 8 | data[at + 8]);
            // A height of 0 is given later by a DNL marker; the decoders do without it.
            if (width != numberOf(dict.getKey("/Width")) ||
                (height != 0 && height != numberOf(dict.getKey("/Height")))) {
                throw LabelError(inconsistentImageMessage());
            }
            frame = true;
        }
        if (marker == 0xDA) {
            break;
        }
        at += 2 + length;
    }
    if (!frame) {
        throw LabelError(inconsistentImageMessage());
    }
    for (const unsigned char* p = data + at;
         (p = static_cast<const unsigned char*>(std::memchr(p, 0xFF, size_t(data + size - p)))) !=
         nullptr;
         ++p) {
        if (p + 1 < data + size && p[1] == 0xD9) {
            return;
        }
    }
    throw LabelError(truncatedImageMessage());
}

// A zlib stream must reach its last block (its checksum is not checked: the renderer ignores it
// too). Its decoded size is bounded by the image's rows, a predictor byte more each; more data
// than that is not damage (the decoders ignore it), less is left to the renderer.
void checkFlate(const unsigned char* data, size_t size, QPDFObjectHandle dict) {
    const double width = numberOf(dict.getKey("/Width"));
    const double height = numberOf(dict.getKey("/Height"));
    const double bits = numberOf(dict.getKey("/BitsPerComponent"));
    if (!(width >= 1 && height >= 1 && bits >= 1 && bits <= 16)) {
        return;
    }
    const double bound = (std::ceil(width * 4 * bits / 8) + 1) * height + 64;
    // The zlib header: deflate with a window of at most 32 KiB, a valid check, no dictionary.
    if (size < 2 || (data[0] & 0x0F) != 8 || (data[0] >> 4) > 7 ||
        ((unsigned(data[0]) << 8) | data[1]) % 31 != 0 || (data[1] & 0x20) != 0 ||
        bound > kMaxInflated) {
        return;
    }
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decoder(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!decoder) {
        return;
    }
    std::unique_ptr<unsigned char[]> out(new unsigned char[size_t(bound)]);
    size_t produced = 0;
    if (libdeflate_deflate_decompress(decoder.get(), data + 2, size - 2, out.get(), size_t(bound),
                                      &produced) == LIBDEFLATE_BAD_DATA) {
        throw LabelError(truncatedImageMessage());
    }
}

// A number of `bytes` bytes (at most 8), most significant first; the caller has checked that
// they lie within the data.
quint64 bigEndianAt(const unsigned char* data, size_t at, int bytes) {
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = value << 8 | data[at + size_t(i)];
    }
    return value;
}

// Whether an image's size, read from its data, is the dictionary's.
bool sameSize(quint64 width, quint64 height, QPDFObjectHandle dict) {
    return double(width) == numberOf(dict.getKey("/Width")) &&
           double(height) == numberOf(dict.getKey("/Height"));
}

// A JPEG 2000 codestream: SOC, SIZ giving the image's area on the reference grid (its size
// against the dictionary's), the main header's marker segments, then tile-parts, each SOT
// giving the length of its tile-part (0: to the end of the data), then EOC. Every step moves
// forward by at least one whole marker.
void checkCodestream(const unsigned char* data, size_t size, QPDFObjectHandle dict) {
    // SOC, SIZ marker and length, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz.
    constexpr size_t kSizFields = 24;
    if (size < kSizFields) {
        throw LabelError(truncatedImageMessage());
    }
    if (bigEndianAt(data, 0, 4) != 0xFF4FFF51) {
        throw LabelError(inconsistentImageMessage());
    }
    const quint64 sizLength = bigEndianAt(data, 4, 2);
    const quint64 right = bigEndianAt(data, 8, 4);
    const quint64 bottom = bigEndianAt(data, 12, 4);
    const quint64 left = bigEndianAt(data, 16, 4);
    const quint64 top = bigEndianAt(data, 20, 4);
    // At least one component (3 bytes) after the 38 bytes of fixed fields.
    if (sizLength < 41 || left >= right || top >= bottom ||
        !sameSize(right - left, bottom - top, dict)) {
        throw LabelError(inconsistentImageMessage());
    }
    size_t at = 4 + size_t(sizLength);
    // Marker segments of the main header, up to the first tile-part.
    while (true) {
        if (at > size || size - at < 4) {
            throw LabelError(truncatedImageMessage());
        }
        if (data[at] != 0xFF) {
            throw LabelError(inconsistentImageMessage());
        }
        if (data[at + 1] == 0x90) {
            break;
        }
        const quint64 length = bigEndianAt(data, at + 2, 2);
        if (length < 2) {
            throw LabelError(inconsistentImageMessage());
        }
        at += 2 + size_t(length);
    }
    // Tile-parts: SOT (marker, Lsot, Isot, Psot, TPsot, TNsot), then at least SOD.
    constexpr size_t kSot = 12;
    while (true) {
        if (size - at < kSot + 2) {
            throw LabelError(truncatedImageMessage());
        }
        if (bigEndianAt(data, at + 2, 2) != 10) {
            throw LabelError(inconsistentImageMessage());
        }
        const quint64 length = bigEndianAt(data, at + 6, 4);
        if (length == 0) {
            // The last tile-part, running to the end of the data, which ends with EOC.
            if (data[size - 2] != 0xFF || data[size - 1] != 0xD9) {
                throw LabelError(truncatedImageMessage());
            }
            return;
        }
        if (length < kSot + 2) {
            throw LabelError(inconsistentImageMessage());
        }
        if (length > size - at) {
            throw LabelError(truncatedImageMessage());
        }
        at += size_t(length);
        if (size - at < 2) {
            throw LabelError(truncatedImageMessage());
        }
        if (data[at] == 0xFF && data[at + 1] == 0xD9) {
            return;
        }
        if (data[at] != 0xFF || data[at + 1] != 0x90) {
            throw LabelError(inconsistentImageMessage());
        }
    }
}

// One box of a JP2 file within [at, end): where its content starts and where it ends.
struct Box {
    size_t content;
    size_t end;
    quint64 type;
};

// Box length 0 runs to the end of what holds the box, 1 is followed by a length of 8 bytes.
Box boxAt(const unsigned char* data, size_t at, size_t end) {
    if (end - at < 8) {
        throw LabelError(truncatedImageMessage());
    }
    quint64 length = bigEndianAt(data, at, 4);
    size_t header = 8;
    if (length == 1) {
        if (end - at < 16) {
            throw LabelError(truncatedImageMessage());
        }
        length = bigEndianAt(data, at + 8, 8);
        header = 16;
    } else if (length == 0) {
        length = end - at;
    }
    if (length < header) {
        throw LabelError(inconsistentImageMessage());
    }
    if (length > end - at) {
        throw LabelError(truncatedImageMessage());
    }
    return {at + header, at + size_t(length), bigEndianAt(data, at + 4, 4)};
}

constexpr quint64 boxType(const char (&name)[5]) {
    return quint64(uchar(name[0])) << 24 | quint64(uchar(name[1])) << 16 |
           quint64(uchar(name[2])) << 8 | quint64(uchar(name[3]));
}

// JPXDecode data: a bare codestream, or a JP2 file whose image header box ('ihdr' in 'jp2h')
// gives the image's size and whose codestream box ('jp2c') holds the codestream. Every box lies
// within the data; each one is at least 8 bytes long.
void checkJpx(const unsigned char* data, size_t size, QPDFObjectHandle dict) {
    static const unsigned char kSignature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                                 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    if (size >= 2 && data[0] == 0xFF && data[1] == 0x4F) {
        checkCodestream(data, size, dict);
        return;
    }
    if (size < sizeof kSignature) {
        throw LabelError(truncatedImageMessage());
    }
    if (std::memcmp(data, kSignature, sizeof kSignature) != 0) {
        throw LabelError(inconsistentImageMessage());
    }
    for (size_t at = sizeof kSignature; at < size;) {
        const Box box = boxAt(data, at, size);
        if (box.type == boxType("jp2h")) {
            for (size_t inner = box.content; inner < box.end;) {
                const Box header = boxAt(data, inner, box.end);
                if (header.type == boxType("ihdr")) {
                    if (header.end - header.content < 8) {
                        throw LabelError(inconsistentImageMessage());
                    }
                    if (!sameSize(bigEndianAt(data, header.content + 4, 4),
                                  bigEndianAt(data, header.content, 4), dict)) {
                        throw LabelError(inconsistentImageMessage());
                    }
                }
                inner = header.end;
            }
        } else if (box.type == boxType("jp2c")) {
            checkCodestream(data + box.content, box.end - box.content, dict);
            return;
        }
        at = box.end;
    }
    // The file ends before its codestream.
    throw LabelError(truncatedImageMessage());
}

// The segments of an embedded JBIG2 stream (no file header): each one's header (number, flags
// with the page association's size and the type, referred-to segments in the short or the long
// form, their numbers, the page, the data length) and its data lie within the data. The page
// information segment's size is the dictionary's (a height of 0xFFFFFFFF is a striped page of
// unknown height). Only an immediate generic region may have an unknown length (0xFFFFFFFF): it
// then runs to the end. Returns whether a page information segment was found.
bool checkJbig2Segments(const unsigned char* data, size_t size, QPDFObjectHandle dict) {
    constexpr quint64 kUnknown = 0xFFFFFFFF;
    constexpr unsigned kImmediateGenericRegion = 38;
    constexpr unsigned kPageInformation = 48;
    bool page = false;
    size_t at = 0;
    while (at < size) {
        // Number, flags, and the first byte of the referred-to segments.
        if (size - at < 6) {
            throw LabelError(truncatedImageMessage());
        }
        const quint64 number = bigEndianAt(data, at, 4);
        const unsigned flags = data[at + 4];
        const unsigned type = flags & 0x3F;
        at += 5;
        quint64 referred = data[at] >> 5;
        quint64 referredBytes = 1;
        if (referred == 7) {
            if (size - at < 4) {
                throw LabelError(truncatedImageMessage());
            }
            referred = bigEndianAt(data, at, 4) & 0x1FFFFFFF;
            referredBytes = 4 + (referred + 8) / 8;  // with a retain bit for each, and this one
        } else if (referred > 4) {
            throw LabelError(inconsistentImageMessage());
        }
        const quint64 numberBytes = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
        const quint64 pageBytes = (flags & 0x40) != 0 ? 4 : 1;
        const quint64 rest = referredBytes + referred * numberBytes + pageBytes + 4;
        if (rest > size - at) {
            throw LabelError(truncatedImageMessage());
        }
        at += size_t(rest);
        const quint64 length = bigEndianAt(data, at - 4, 4);
        if (length == kUnknown) {
            if (type != kImmediateGenericRegion) {
                throw LabelError(inconsistentImageMessage());
            }
            return page;
        }
        if (length > size - at) {
            throw LabelError(truncatedImageMessage());
        }
        if (type == kPageInformation) {
            if (length < 8) {
                throw LabelError(inconsistentImageMessage());
            }
            const quint64 height = bigEndianAt(data, at + 4, 4);
            if (double(bigEndianAt(data, at, 4)) != numberOf(dict.getKey("/Width")) ||
                (height != kUnknown && double(height) != numberOf(dict.getKey("/Height")))) {
                throw LabelError(inconsistentImageMessage());
            }
            page = true;
        }
        at += size_t(length);
    }
    return page;
}

// JBIG2Decode data, after its global segments (when they are stored without a filter of their
// own: filtered ones are left to the decoder). The image's own segments must hold its page.
void checkJbig2(const unsigned char* data, size_t size, QPDFObjectHandle dict) {
    QPDFObjectHandle parameters = dict.getKey("/DecodeParms");
    if (parameters.isArray() && parameters.getArrayNItems() == 1) {
        parameters = parameters.getArrayItem(0);
    }
    if (parameters.isDictionary()) {
        QPDFObjectHandle globals = parameters.getKey("/JBIG2Globals");
        if (globals.isStream() && filtersOf(globals.getDict()).empty()) {
            const auto raw = globals.getRawStreamData();
            checkJbig2Segments(raw->getBuffer(), raw->getSize(), dict);
        }
    }
    if (!checkJbig2Segments(data, size, dict)) {
        // The data ends before the page begins.
        throw LabelError(truncatedImageMessage());
    }
}

}  // namespace

void checkOneImage(QPDFObjectHandle image, bool inflate) {
    QPDFObjectHandle dict = image.getDict();
    const std::vector<QPDFObjectHandle> filters = filtersOf(dict);
    if (filters.size() != 1) {
        return;
    }
    const bool jpeg = isName(filters[0], "/DCTDecode") || isName(filters[0], "/DCT");
    const bool flate = inflate && (isName(filters[0], "/FlateDecode") || isName(filters[0], "/Fl"));
    const bool jpx = isName(filters[0], "/JPXDecode");
    const bool jbig2 = isName(filters[0], "/JBIG2Decode");
    if (!jpeg && !flate && !jpx && !jbig2) {
        return;
    }
    const auto raw = image.getRawStreamData();
    if (jpeg) {
        checkJpeg(raw->getBuffer(), raw->getSize(), dict);
    } else if (jpx) {
        checkJpx(raw->getBuffer(), raw->getSize(), dict);
    } else if (jbig2) {
        checkJbig2(raw->getBuffer(), raw->getSize(), dict);
    } else {
        checkFlate(raw->getBuffer(), raw->getSize(), dict);
    }
}

void checkImageData(QPDFObjectHandle page, bool inflate) {
    struct Pending {
        QPDFObjectHandle resources;
        int depth;
    };
    std::vector<Pending> pending{{QPDFPageObjectHelper(page).getAttribute("/Resources", false), 0}};
    std::set<QPDFObjGen> seen;
    while (!pending.empty()) {
        Pending next = pending.back();
        pending.pop_back();
        if (!next.resources.isDictionary() || next.depth > kMaxDepth) {
            continue;
        }
        QPDFObjectHandle xobjects = next.resources.getKey("/XObject");
        if (!xobjects.isDictionary()) {
            continue;
        }
        for (const std::string& key : xobjects.getKeys()) {
            QPDFObjectHandle xobject = xobjects.getKey(key);
            if (!xobject.isStream() ||
                (xobject.isIndirect() && !seen.insert(xobject.getObjGen()).second)) {
                continue;
            }
            QPDFObjectHandle subtype = xobject.getDict().getKey("/Subtype");
            if (isName(subtype, "/Image")) {
                checkOneImage(xobject, inflate);
            } else if (isName(subtype, "/Form")) {
                pending.push_back({xobject.getDict().getKey("/Resources"), next.depth + 1});
            }
        }
    }
}

}  // namespace label::detail
