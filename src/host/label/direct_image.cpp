// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/direct_image.h"

#include "label/decimal_text.h"
#include "label/image_damage.h"

#include <libdeflate.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace label::detail {

namespace {

// A page that draws one image has a few dozen bytes of content; anything longer is drawn.
constexpr size_t kMaxSimpleContent = 4096;

// Keeps the page's content while it is short enough; past that, only notes that it was too long
// (the decoder runs to the end of the stream, which costs less than interrupting it).
class ShortText : public Pipeline {
public:
    explicit ShortText(std::string* out) : Pipeline("content", nullptr), out_(out) {}
    void write(unsigned char const* data, size_t length) override {
        if (tooLong_ || out_->size() + length > kMaxSimpleContent) {
            tooLong_ = true;
            return;
        }
        out_->append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}
    bool tooLong() const { return tooLong_; }

private:
    std::string* out_;
    bool tooLong_ = false;
};

using Matrix = std::array<double, 6>;

// `m` applied before `ctm`, as the cm operator does.
Matrix concat(const Matrix& m, const Matrix& ctm) {
    return {m[0] * ctm[0] + m[1] * ctm[2],          m[0] * ctm[1] + m[1] * ctm[3],
            m[2] * ctm[0] + m[3] * ctm[2],          m[2] * ctm[1] + m[3] * ctm[3],
            m[4] * ctm[0] + m[5] * ctm[2] + ctm[4], m[4] * ctm[1] + m[5] * ctm[3] + ctm[5]};
}

// The name of the one image drawn and the matrix it is drawn with, when the content does nothing
// but save, restore and transform the graphics state around one `Do`.
struct SingleDraw {
    std::string name;
    Matrix ctm;
};

std::optional<SingleDraw> singleDraw(const std::string& content) {
    Matrix ctm{1, 0, 0, 1, 0, 0};
    std::vector<Matrix> saved;
    std::vector<double> numbers;
    std::vector<std::string> names;
    std::optional<SingleDraw> drawn;
    size_t at = 0;
    while (at < content.size()) {
        const char c = content[at];
        if (isPdfSpace(c)) {
            ++at;
        } else if (c == '%') {
            while (at < content.size() && content[at] != '\n' && content[at] != '\r') {
                ++at;
            }
        } else if (c == '/') {
            size_t end = at + 1;
            while (end < content.size() && !endsPdfToken(content[end])) {
                ++end;
            }
            names.push_back(content.substr(at, end - at));
            at = end;
        } else if (!endsPdfToken(c)) {
            size_t end = at;
            while (end < content.size() && !endsPdfToken(content[end])) {
                ++end;
            }
            const std::string word = content.substr(at, end - at);
            at = end;
            if ((word[0] >= '0' && word[0] <= '9') || word[0] == '-' || word[0] == '+' ||
                word[0] == '.') {
                const double value = parsePdfNumber(word);
                if (!std::isfinite(value)) {
                    return std::nullopt;
                }
                numbers.push_back(value);
                continue;
            }
            if (word == "q" && numbers.empty() && names.empty()) {
                saved.push_back(ctm);
            } else if (word == "Q" && numbers.empty() && names.empty() && !saved.empty()) {
                ctm = saved.back();
                saved.pop_back();
            } else if (word == "cm" && numbers.size() == 6 && names.empty()) {
                ctm = concat(
                    {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]}, ctm);
            } else if (word == "Do" && numbers.empty() && names.size() == 1 && !drawn) {
                drawn = SingleDraw{names.front(), ctm};
            } else {
                return std::nullopt;
            }
            numbers.clear();
            names.clear();
        } else {
            return std::nullopt;  // strings, arrays, dictionaries: not this kind of page
        }
    }
    if (!numbers.empty() || !names.empty()) {
        return std::nullopt;
    }
    return drawn;
}

// Whether qpdf decodes every filter of the image, a JPEG (of `components` channels, colours
// stored the default way) only as the last one.
bool decodable(QPDFObjectHandle dict, int components) {
    QPDFObjectHandle filters = dict.getKey("/Filter");
    std::vector<QPDFObjectHandle> list;
    if (filters.isArray()) {
        list = filters.getArrayAsVector();
    } else if (!filters.isNull()) {
        list.push_back(filters);
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].isName()) {
            return false;
        }
        const std::string name = list[i].getName();
        if (name == "/DCTDecode" || name == "/DCT") {
            QPDFObjectHandle parameters = dict.getKey("/DecodeParms");
            if (parameters.isArray() && int(i) < parameters.getArrayNItems()) {
                parameters = parameters.getArrayItem(int(i));
            }
            const bool defaultColours =
                !parameters.isDictionary() || !parameters.hasKey("/ColorTransform");
            if (i + 1 != list.size() || !defaultColours || (components != 1 && components != 3)) {
                return false;
            }
            continue;
        }
        static const char* const kGeneral[] = {
            "/FlateDecode", "/Fl",  "/LZWDecode",     "/LZW", "/ASCIIHexDecode",
            "/AHx",         "/A85", "/ASCII85Decode", "/RL",  "/RunLengthDecode"};
        if (std::find(std::begin(kGeneral), std::end(kGeneral), name) == std::end(kGeneral)) {
            return false;
        }
    }
    return true;
}

// How a colour of the device family turns into a grey byte, exactly as Poppler's grey output
// does it: components in 16.16 fixed point (1.0 is 65536), the grey rounded to that precision,
// then scaled to a byte.
enum class Family { Gray, Rgb, Cmyk };

int fixedOf(double value) {
    return int(std::clamp(value, -2.0, 2.0) * 65536.0);
}

uchar greyOf(Family family, const int* c) {
    int grey = 65536;
    switch (family) {
        case Family::Gray:
            grey = c[0];
            break;
        case Family::Rgb:
            grey = int(0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2] + 0.5);
            break;
        case Family::Cmyk:
            grey = int(65536 - c[3] - 0.3 * c[0] - 0.59 * c[1] - 0.11 * c[2] + 0.5);
            break;
    }
    grey = std::clamp(grey, 0, 65536);
    return uchar(((grey << 8) - grey + 0x8000) >> 16);
}

std::optional<Family> deviceFamily(QPDFObjectHandle space, int* components) {
    if (space.isArray() && space.getArrayNItems() == 2 &&
        isName(space.getArrayItem(0), "/ICCBased") && space.getArrayItem(1).isStream()) {
        const double n = numberOf(space.getArrayItem(1).getDict().getKey("/N"));
        *components = n == 1 ? 1 : n == 3 ? 3 : n == 4 ? 4 : 0;
        if (*components == 0) {
            return std::nullopt;
        }
        return *components == 1 ? Family::Gray : *components == 3 ? Family::Rgb : Family::Cmyk;
    }
    if (space.isArray() && space.getArrayNItems() >= 1 &&
        (isName(space.getArrayItem(0), "/CalGray") || isName(space.getArrayItem(0), "/CalRGB"))) {
        space = space.getArrayItem(0);
    }
    if (isName(space, "/DeviceGray") || isName(space, "/CalGray") || isName(space, "/G")) {
        *components = 1;
        return Family::Gray;
    }
    if (isName(space, "/DeviceRGB") || isName(space, "/CalRGB") || isName(space, "/RGB")) {
        *components = 3;
        return Family::Rgb;
    }
    if (isName(space, "/DeviceCMYK") || isName(space, "/CMYK")) {
        *components = 4;
        return Family::Cmyk;
    }
    return std::nullopt;
}

// How one image's samples become grey bytes.
struct Colours {
    int components = 1;  // samples per pixel
    int bits = 8;
    // With one sample per pixel: the grey byte of each sample value (of its high byte for 16
    // bits). With more: each component's value (0 to 1) for each sample value.
    std::array<uchar, 256> grey{};
    std::vector<std::array<int, 256>> levels;
    Family family = Family::Gray;
};

std::optional<Colours> coloursOf(QPDFObjectHandle dict) {
    Colours colours;
    const bool mask =
        dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
    const double bits = mask ? 1 : numberOf(dict.getKey("/BitsPerComponent"));
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        return std::nullopt;
    }
    colours.bits = int(bits);
    const int values = 1 << std::min(colours.bits, 8);
    const double maxSample = double((1 << colours.bits) - 1);
    QPDFObjectHandle decode = dict.getKey("/Decode");
    // Value of sample v (the high byte of 16-bit samples) in component c, between the bounds of
    // the decode array (or the default ones).
    const auto decoded = [&](int c, int v, double low, double high) -> std::optional<double> {
        if (decode.isArray()) {
            if (decode.getArrayNItems() < 2 * (c + 1)) {
                return std::nullopt;
            }
            low = numberOf(decode.getArrayItem(2 * c));
            high = numberOf(decode.getArrayItem(2 * c + 1));
            if (!std::isfinite(low) || !std::isfinite(high)) {
                return std::nullopt;
            }
        }
        const double sample = colours.bits == 16 ? double(v) * 257.0 : double(v);
        return low + sample * (high - low) / maxSample;
    };

    if (mask) {
        // Samples that decode to 0 are painted with the fill colour, black by default.
        for (int v = 0; v < 2; ++v) {
            const auto value = decoded(0, v, 0, 1);
            if (!value) {
                return std::nullopt;
            }
            colours.grey[size_t(v)] = *value < 0.5 ? 0 : 255;
        }
        return colours;
    }

    QPDFObjectHandle space = dict.getKey("/ColorSpace");
    const bool indexed =
        space.isArray() && space.getArrayNItems() == 4 &&
        (isName(space.getArrayItem(0), "/Indexed") || isName(space.getArrayItem(0), "/I"));
    int components = 0;
    const auto family = deviceFamily(indexed ? space.getArrayItem(1) : space, &components);
    if (!family) {
        return std::nullopt;
    }
    if (indexed) {
        const double highest = numberOf(space.getArrayItem(2));
        QPDFObjectHandle lookup = space.getArrayItem(3);
        std::string table;
        if (lookup.isString()) {
            table = lookup.getStringValue();
        } else if (lookup.isStream()) {
            auto buffer = lookup.getStreamData(qpdf_dl_generalized);
            table.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
        }
        if (!(highest >= 0 && highest <= 255) ||
            table.size() < size_t(highest + 1) * size_t(components)) {
            return std::nullopt;
        }
        for (int v = 0; v < values; ++v) {
            const auto value = decoded(0, v, 0, maxSample);
            if (!value) {
                return std::nullopt;
            }
            const int index = std::clamp(int(std::lround(*value)), 0, int(highest));
            int c[4];
            for (int k = 0; k < components; ++k) {
                c[k] = uchar(table[size_t(index * components + k)]) * 257;
            }
            colours.grey[size_t(v)] = greyOf(*family, c);
        }
        return colours;
    }

    colours.components = components;
    colours.family = *family;
    if (components == 1) {
        for (int v = 0; v < values; ++v) {
            const auto value = decoded(0, v, 0, 1);
            if (!value) {
                return std::nullopt;
            }
            const int c = fixedOf(*value);
            colours.grey[size_t(v)] = greyOf(Family::Gray, &c);
        }
        return colours;
    }
    colours.levels.resize(size_t(components));
    for (int c = 0; c < components; ++c) {
        for (int v = 0; v < values; ++v) {
            const auto value = decoded(c, v, 0, 1);
            if (!value) {
                return std::nullopt;
            }
            colours.levels[size_t(c)][size_t(v)] = fixedOf(*value);
        }
    }
    return colours;
}

// Sample `index` of a row packed at `bits` bits per sample; the high byte of 16-bit samples.
unsigned sampleAt(const uchar* row, qint64 index, int bits) {
    switch (bits) {
        case 8:
            return row[index];
        case 16:
            return row[2 * index];
        default: {
            const qint64 bit = index * bits;
            const unsigned byte = row[bit >> 3];
            return (byte >> (8 - bits - int(bit & 7))) & ((1u << bits) - 1);
        }
    }
}

// The image's data decoded in one piece, when it is one Flate stream without a predictor that
// holds exactly `expected` bytes. Anything else (other filters, a predictor, more or fewer bytes,
// data this decoder refuses) gives null and is read through qpdf as before. The zlib checksum is
// not checked: the file as a whole was checked on arrival, and the renderer ignores it too.
std::unique_ptr<uchar[]> inflatedWhole(QPDFObjectHandle image, QPDFObjectHandle dict,
                                       size_t expected) {
    constexpr size_t kMaxWhole = size_t(64) << 20;
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() == 1) {
        filter = filter.getArrayItem(0);
    }
    if (!(isName(filter, "/FlateDecode") || isName(filter, "/Fl")) || expected == 0 ||
        expected > kMaxWhole) {
        return nullptr;
    }
    QPDFObjectHandle parameters = dict.getKey("/DecodeParms");
    if (parameters.isArray() && parameters.getArrayNItems() == 1) {
        parameters = parameters.getArrayItem(0);
    }
    if (!parameters.isNull()) {
        if (!parameters.isDictionary()) {
            return nullptr;
        }
        QPDFObjectHandle predictor = parameters.getKey("/Predictor");
        if (!predictor.isNull() && numberOf(predictor) != 1) {
            return nullptr;
        }
    }
    const auto raw = image.getRawStreamData();
    const uchar* data = raw->getBuffer();
    const size_t size = raw->getSize();
    // The zlib header: deflate with a window of at most 32 KiB, a valid check, no dictionary.
    if (size < 2 || (data[0] & 0x0F) != 8 || (data[0] >> 4) > 7 ||
        ((unsigned(data[0]) << 8) | data[1]) % 31 != 0 || (data[1] & 0x20) != 0) {
        return nullptr;
    }
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decoder(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!decoder) {
        return nullptr;
    }
    // Left uninitialised: a success below has written every byte of it.
    std::unique_ptr<uchar[]> out(new uchar[expected]);
    size_t produced = 0;
    const libdeflate_result result = libdeflate_deflate_decompress(
        decoder.get(), data + 2, size - 2, out.get(), expected, &produced);
    if (result == LIBDEFLATE_BAD_DATA) {
        throw LabelError(truncatedImageMessage());  // ends before its last block
    }
    if (result != LIBDEFLATE_SUCCESS || produced != expected) {
        return nullptr;
    }
    return out;
}

// Copies grey bytes into a dot row through a column table: for each group of eight dots whose
// columns lie within sixteen bytes of the row, one shuffle of those bytes; one by one elsewhere.
class ColumnGather {
public:
    // `columns` holds the column of each dot, −1 for white; `rowBytes` grey bytes are readable.
    ColumnGather(const std::vector<qint32>& columns, qint64 rowBytes) : columns_(columns) {
#if defined(__x86_64__)
        if (__builtin_cpu_supports("ssse3")) {
            for (size_t dot = 0; dot + 8 <= columns.size(); dot += 8) {
                const qint32 base = columns[dot];
                bool fits = base >= 0 && qint64(base) + 16 <= rowBytes;
                Shuffle shuffle{};
                for (size_t i = 0; fits && i < 8; ++i) {
                    const qint32 offset = columns[dot + i] - base;
                    fits = offset >= 0 && offset < 16;
                    shuffle.picks[i] = uchar(offset);
                }
                if (fits) {
                    shuffle.dot = qint64(dot);
                    shuffle.base = base;
                    for (size_t i = 8; i < 16; ++i) {
                        shuffle.picks[i] = 0x80;
                    }
                    shuffles_.push_back(shuffle);
                }
            }
        }
#else
        (void)rowBytes;
#endif
        // The dots no shuffle covers, in runs.
        qint64 covered = 0;
        for (const Shuffle& shuffle : shuffles_) {
            if (shuffle.dot > covered) {
                rest_.push_back({covered, shuffle.dot});
            }
            covered = shuffle.dot + 8;
        }
        if (qint64(columns.size()) > covered) {
            rest_.push_back({covered, qint64(columns.size())});
        }
    }

    void operator()(const uchar* grey, uchar* target) const {
        if (!shuffles_.empty()) {
            shuffle(grey, target);
        }
        const qint32* column = columns_.data();
        for (const auto& [from, to] : rest_) {
            for (qint64 x = from; x < to; ++x) {
                target[x] = column[x] >= 0 ? grey[column[x]] : 255;
            }
        }
    }

private:
    struct alignas(16) Shuffle {
        uchar picks[16];
        qint64 dot;
        qint64 base;
    };

#if defined(__x86_64__)
    __attribute__((target("ssse3"))) void shuffle(const uchar* grey, uchar* target) const {
        for (const Shuffle& s : shuffles_) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + s.base));
            const __m128i picks = _mm_load_si128(reinterpret_cast<const __m128i*>(s.picks));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(target + s.dot),
                             _mm_shuffle_epi8(bytes, picks));
        }
    }
#else
    void shuffle(const uchar*, uchar*) const {}
#endif

    const std::vector<qint32>& columns_;
    std::vector<Shuffle> shuffles_;
    std::vector<std::pair<qint64, qint64>> rest_;
};

// Receives an image's decoded data and hands over each complete row in turn, without keeping
// the whole image; data beyond the last row is ignored.
class RowSink : public Pipeline {
public:
    using Row = std::function<void(qint64, const uchar*)>;
    RowSink(qint64 rowBytes, qint64 rows, Row row)
        : Pipeline("image rows", nullptr),
          row_(std::move(row)),
          buffer_(size_t(rowBytes)),
          rows_(rows) {}

    void write(unsigned char const* data, size_t length) override {
        while (length > 0 && done_ < rows_) {
            const size_t part = std::min(length, buffer_.size() - filled_);
            if (filled_ == 0 && part == buffer_.size()) {
                row_(done_++, data);  // a whole row in place
            } else {
                std::memcpy(buffer_.data() + filled_, data, part);
                filled_ += part;
                if (filled_ == buffer_.size()) {
                    row_(done_++, buffer_.data());
                    filled_ = 0;
                }
            }
            data += part;
            length -= part;
        }
    }
    void finish() override {}
    bool complete() const { return done_ == rows_; }

private:
    Row row_;
    std::vector<uchar> buffer_;
    size_t filled_ = 0;
    qint64 done_ = 0;
    qint64 rows_ = 0;
};

}  // namespace

std::optional<Bytes> sampleSingleImage(QPDFObjectHandle page, const PageBox& media,
                                       qint64 widthDots, qint64 heightDots) {
    try {
        QPDFObjectHandle annotations = page.getKey("/Annots");
        if (annotations.isArray() && annotations.getArrayNItems() > 0) {
            return std::nullopt;
        }
        std::string content;
        ShortText reader(&content);
        QPDFPageObjectHelper helper(page);
        helper.pipeContents(&reader);
        if (reader.tooLong()) {
            return std::nullopt;
        }
        const auto draw = singleDraw(content);
        if (!draw) {
            return std::nullopt;
        }
        const Matrix& m = draw->ctm;
        if (m[1] != 0.0 || m[2] != 0.0 || m[0] == 0.0 || m[3] == 0.0) {
            return std::nullopt;  // rotated, sheared or flat
        }
        QPDFObjectHandle resources = helper.getAttribute("/Resources", false);
        QPDFObjectHandle xobjects =
            resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle();
        QPDFObjectHandle image =
            xobjects.isDictionary() ? xobjects.getKey(draw->name) : QPDFObjectHandle();
        if (!image.isStream()) {
            return std::nullopt;
        }
        QPDFObjectHandle dict = image.getDict();
        if (!isName(dict.getKey("/Subtype"), "/Image") || dict.hasKey("/SMask") ||
            dict.hasKey("/Mask")) {
            return std::nullopt;
        }
        const double width = numberOf(dict.getKey("/Width"));
        const double height = numberOf(dict.getKey("/Height"));
        if (!(width >= 1 && height >= 1 && width <= 1e6 && height <= 1e6) ||
            width != std::floor(width) || height != std::floor(height)) {
            return std::nullopt;
        }
        const auto colours = coloursOf(dict);
        if (!colours || !decodable(dict, colours->components)) {
            return std::nullopt;
        }
        const qint64 w = qint64(width), h = qint64(height);
        const qint64 rowBytes = (w * colours->components * colours->bits + 7) / 8;

        // The image column under each dot centre; −1 outside the image.
        std::vector<qint32> columns(size_t(widthDots), -1);
        for (qint64 x = 0; x < widthDots; ++x) {
            const double px = media.minX + (double(x) + 0.5) * media.width / double(widthDots);
            const double u = (px - m[4]) / m[0];
            if (u >= 0.0 && u < 1.0) {
                columns[size_t(x)] = qint32(std::min(w - 1, qint64(u * width)));
            }
        }
        // The dot rows that show each image row, as lists threaded through `nextDotRow`.
        std::vector<qint64> firstDotRow(size_t(h), -1), nextDotRow(size_t(heightDots), -1);
        std::vector<bool> shown(size_t(heightDots), false);
        for (qint64 y = heightDots - 1; y >= 0; --y) {
            const double py =
                media.minY + media.height - (double(y) + 0.5) * media.height / double(heightDots);
            const double v = 1.0 - (py - m[5]) / m[3];
            if (v >= 0.0 && v < 1.0) {
                const qint64 row = std::min(h - 1, qint64(v * height));
                shown[size_t(y)] = true;
                nextDotRow[size_t(y)] = firstDotRow[size_t(row)];
                firstDotRow[size_t(row)] = y;
            }
        }

        // Every byte is written once: white where no image row or column shows.
        Bytes grid = uninitializedBytes(widthDots * heightDots);
        uchar* out = reinterpret_cast<uchar*>(grid.data());
        for (qint64 y = 0; y < heightDots; ++y) {
            if (!shown[size_t(y)]) {
                std::memset(out + y * widthDots, 255, size_t(widthDots));
            }
        }
        const Colours& c = *colours;
        // A 1-bit row becomes grey bytes eight at a time.
        std::array<std::array<uchar, 8>, 256> octets{};
        if (c.components == 1 && c.bits == 1) {
            for (int byte = 0; byte < 256; ++byte) {
                for (int bit = 0; bit < 8; ++bit) {
                    octets[size_t(byte)][size_t(bit)] = c.grey[size_t((byte >> (7 - bit)) & 1)];
                }
            }
        }
        bool identity = w == widthDots;
        for (qint64 x = 0; identity && x < widthDots; ++x) {
            identity = columns[size_t(x)] == x;
        }
        const ColumnGather gather(columns, w);
        bool plainGrey = c.components == 1 && c.bits == 8;
        for (int v = 0; plainGrey && v < 256; ++v) {
            plainGrey = c.grey[size_t(v)] == v;
        }
        std::vector<uchar> greys(size_t(w + 8));
        // Each image row as it is decoded: turned into grey bytes, sampled into the first dot row
        // that shows it, copied into the others.
        const auto sampleRow = [&](qint64 row, const uchar* source) {
            const qint64 y = firstDotRow[size_t(row)];
            if (y < 0) {
                return;
            }
            uchar* expanded = greys.data();
            const uchar* grey = expanded;
            if (plainGrey) {
                grey = source;
            } else if (c.components == 1 && c.bits == 1) {
                for (qint64 i = 0; i < (w + 7) / 8; ++i) {
                    std::memcpy(expanded + 8 * i, octets[source[i]].data(), 8);
                }
            } else if (c.components == 1 && c.bits == 8) {
                for (qint64 i = 0; i < w; ++i) {
                    expanded[i] = c.grey[source[i]];
                }
            } else if (c.components == 1) {
                for (qint64 i = 0; i < w; ++i) {
                    expanded[i] = c.grey[sampleAt(source, i, c.bits)];
                }
            } else {
                for (qint64 i = 0; i < w; ++i) {
                    int levels[4];
                    for (int k = 0; k < c.components; ++k) {
                        levels[k] =
                            c.levels[size_t(k)][sampleAt(source, i * c.components + k, c.bits)];
                    }
                    expanded[i] = greyOf(c.family, levels);
                }
            }
            uchar* target = out + y * widthDots;
            if (identity) {
                std::memcpy(target, grey, size_t(widthDots));
            } else {
                gather(grey, target);
            }
            for (qint64 other = nextDotRow[size_t(y)]; other >= 0;
                 other = nextDotRow[size_t(other)]) {
                std::memcpy(out + other * widthDots, target, size_t(widthDots));
            }
        };
        if (const auto whole = inflatedWhole(image, dict, size_t(rowBytes * h))) {
            for (qint64 row = 0; row < h; ++row) {
                sampleRow(row, whole.get() + row * rowBytes);
            }
            return grid;
        }
        RowSink sink(rowBytes, h, sampleRow);
        if (!image.pipeStreamData(&sink, 0, qpdf_dl_all) || !sink.complete()) {
            return std::nullopt;  // data short or unreadable: the renderer decides what it draws
        }
        return grid;
    } catch (const LabelError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;  // whatever qpdf cannot read, the renderer may
    }
}

}  // namespace label::detail
