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

}  // namespace

void checkOneImage(QPDFObjectHandle image, bool inflate) {
    QPDFObjectHandle dict = image.getDict();
    const std::vector<QPDFObjectHandle> filters = filtersOf(dict);
    if (filters.size() != 1) {
        return;
    }
    const bool jpeg = isName(filters[0], "/DCTDecode") || isName(filters[0], "/DCT");
    const bool flate = inflate && (isName(filters[0], "/FlateDecode") || isName(filters[0], "/Fl"));
    if (!jpeg && !flate) {
        return;
    }
    const auto raw = image.getRawStreamData();
    if (jpeg) {
        checkJpeg(raw->getBuffer(), raw->getSize(), dict);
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
