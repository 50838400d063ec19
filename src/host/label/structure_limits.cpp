// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/structure_limits.h"

#include "label/decimal_text.h"
#include "label/pdf_access.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace label::detail {

// Estimates what a PDF costs to walk and draw, and throws LabelError with one of the messages
// below once a limit is passed. checkPageTree walks the page tree and counts its pages;
// checkDrawingCost scans one page's content for drawing operators and follows the forms, patterns,
// glyphs and annotation appearances reached from it. Both keep their pending work in a vector
// instead of recursing, so nesting in the file does not deepen the call stack. Image costs come
// from dictionaries and from the headers of the coded data, without decoding a pixel.
Text tooComplexMessage() {
    return LABEL_TEXT("Structure du PDF trop complexe pour une étiquette.");
}

// Thrown by checkDrawingCost before it reads any content.
Text tooManyObjectsMessage() {
    return LABEL_TEXT("Le PDF contient trop d’objets pour une étiquette.");
}

// Covers both a single image over its limit and the sum of all the pixels that a page draws.
Text imageTooLargeMessage() {
    return LABEL_TEXT("Le PDF contient une image trop grande pour une étiquette.");
}

Text unreadableStructureMessage() {
    return LABEL_TEXT("Structure du PDF illisible.");
}

// Covers the number of forms drawn as well as how deeply they nest.
Text tooManyDrawingsMessage() {
    return LABEL_TEXT("Le PDF imbrique trop de dessins pour une étiquette.");
}

// Depth-first walk from the catalog's /Pages. A dictionary without a /Kids array counts as a page,
// whatever its /Type says. A tree that loops back on itself ends at the depth or node limit, so no
// set of visited nodes is kept.
int checkPageTree(QPDF& pdf) {
    std::vector<std::pair<QPDFObjectHandle, int>> pending{{pdf.getRoot().getKey("/Pages"), 0}};
    int nodes = 0;
    int pages = 0;
    while (!pending.empty()) {
        auto [node, depth] = std::move(pending.back());
        pending.pop_back();
        // Counted before the type check, so entries that are not dictionaries use up the node
        // limit too.
        if (++nodes > kMaxPageTreeNodes || depth > kMaxPageTreeDepth) {
            throw LabelError(tooComplexMessage());
        }
        if (!node.isDictionary()) {
            // A node the reader could not parse is null, with a warning; any other node that is
            // not a dictionary is skipped by the reader as well.
            if (node.isNull() && pdf.anyWarnings()) {
                throw LabelError(unreadableStructureMessage());
            }
            continue;
        }
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            ++pages;
            continue;
        }
        const int count = kids.getArrayNItems();
        // Refuses a huge /Kids before queueing it. `nodes` is at most the limit here, so the
        // subtraction cannot go negative.
        if (count > kMaxPageTreeNodes - nodes) {
            throw LabelError(tooComplexMessage());
        }
        // Pushed last to first, because the vector is popped from its end: the kids are then
        // visited in document order.
        for (int i = count - 1; i >= 0; --i) {
            pending.emplace_back(kids.getArrayItem(i), depth + 1);
        }
    }
    return pages;
}

// Samples per pixel in a colour space given as a name or as an array headed by its family name. 0
// means unknown, which costOf counts as 4. An indexed space has 1, since each sample is a palette
// index.
int componentsOf(QPDFObjectHandle colorSpace) {
    if (colorSpace.isName()) {
        const std::string name = colorSpace.getName();
        if (name == "/DeviceGray" || name == "/G" || name == "/CalGray" || name == "/Indexed" ||
            name == "/I") {
            return 1;
        }
        if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB" || name == "/Lab") {
            return 3;
        }
        if (name == "/DeviceCMYK" || name == "/CMYK") {
            return 4;
        }
        return 0;
    }
    if (!colorSpace.isArray() || colorSpace.getArrayNItems() < 1) {
        return 0;
    }
    QPDFObjectHandle family = colorSpace.getArrayItem(0);
    if (!family.isName()) {
        return 0;
    }
    const std::string name = family.getName();
    if (name == "/Indexed" || name == "/I" || name == "/Separation" || name == "/CalGray") {
        return 1;
    }
    if (name == "/CalRGB" || name == "/Lab") {
        return 3;
    }
    if (name == "/ICCBased" && colorSpace.getArrayNItems() >= 2) {
        QPDFObjectHandle profile = colorSpace.getArrayItem(1);
        if (profile.isStream()) {
            const double n = numberOf(profile.getDict().getKey("/N"));
            // An /N outside 1 to 4 makes the profile's space unknown rather than letting the file
            // choose the factor.
            return n >= 1 && n <= 4 ? int(n) : 0;
        }
    }
    if (name == "/DeviceN" && colorSpace.getArrayNItems() >= 2 &&
        colorSpace.getArrayItem(1).isArray()) {
        // A DeviceN space has one component per colorant name in its second entry; an empty list
        // still counts as 1, so that the cost does not fall to zero.
        return std::max(1, colorSpace.getArrayItem(1).getArrayNItems());
    }
    return 0;
}

namespace {

// Width, height and colour components that an image's compressed data announces for itself.
struct CodedSize {
    double pixels = 0.0;
    int components = 0;
};

// Big-endian 16-bit value: 0x04 0xB0 gives 1200. The caller must have checked that at + 1 lies
// within the data.
unsigned be16(std::string_view data, size_t at) {
    return unsigned(uchar(data[at])) << 8 | uchar(data[at + 1]);
}

// Returned as a double so that products and differences of two sizes do not wrap around as 32-bit
// integers would. Needs four bytes from `at`.
double be32(std::string_view data, size_t at) {
    return double(quint32(be16(data, at)) << 16 | be16(data, at + 2));
}

// The frame header of a JPEG stream (any SOF marker).
CodedSize jpegSize(std::string_view data) {
    // Stays at zero when no frame header is found; costOf takes the larger value, so the
    // dictionary's size then stands.
    CodedSize size;
    if (data.size() < 4 || uchar(data[0]) != 0xFF || uchar(data[1]) != 0xD8) {
        return size;
    }
    // The first segment follows the two-byte start-of-image marker.
    size_t at = 2;
    while (at + 4 <= data.size()) {
        if (uchar(data[at]) != 0xFF) {
            return size;
        }
        const unsigned marker = uchar(data[at + 1]);
        // 0xFF may be repeated as fill before a marker: moving on by one byte makes the second
        // 0xFF the start of the next attempt.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // These markers stand alone, with no length field to step over.
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // End of image or start of scan: entropy-coded data follows, which cannot be walked as
        // segments.
        if (marker == 0xD9 || marker == 0xDA) {
            return size;
        }
        // 0xC4, 0xC8 and 0xCC lie in the range of the frame markers but do not start a frame.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && at + 10 <= data.size()) {
            // After the marker come a 2-byte length and a 1-byte precision, then height, width and
            // the component count. FF C0 00 11 08 04 B0 03 20 03 gives 1200 × 800 = 960000 pixels
            // and 3 components.
            size.pixels = double(be16(data, at + 5)) * double(be16(data, at + 7));
            size.components = uchar(data[at + 9]);
            return size;
        }
        // The length includes its own two bytes but not the marker: a length of 16 moves on by 18.
        at += 2 + be16(data, at + 2);
    }
    return size;
}

// The image header box of a JP2 file and the SIZ marker of its codestream; the larger counts.
CodedSize jpxSize(std::string_view data) {
    CodedSize size;
    const size_t header = data.find("ihdr");
    // The box type is followed by height, width (4 bytes each) and the component count (2 bytes),
    // hence 14 bytes from the start of the match.
    if (header != std::string_view::npos && header + 14 <= data.size()) {
        size.pixels = be32(data, header + 4) * be32(data, header + 8);
        size.components = int(be16(data, header + 12));
    }
    // Start of codestream directly followed by the SIZ marker. The search for all four bytes makes
    // a chance match less likely than for one marker.
    const size_t siz = data.find(std::string_view("\xFF\x4F\xFF\x51", 4));
    if (siz != std::string_view::npos && siz + 42 <= data.size()) {
        const size_t at = siz + 4;
        // The image area is the reference grid's extent minus the image's offset on it: an extent
        // of 1000 with an offset of 200 is 800 wide. An offset beyond the extent goes negative and
        // is raised to 0 below.
        const double width = be32(data, at + 4) - be32(data, at + 12);
        const double height = be32(data, at + 8) - be32(data, at + 16);
        size.pixels = std::max(size.pixels, std::max(width, 0.0) * std::max(height, 0.0));
        size.components = std::max<int>(size.components, int(be16(data, at + 36)));
    }
    return size;
}

// The page and region sizes of the segments of an embedded JBIG2 stream.
double jbig2Pixels(std::string_view data) {
    // Segment types whose data opens with a width and a height: page information (48) and the
    // region segments.
    static const std::set<unsigned> kSized{4, 6, 7, 20, 22, 23, 36, 38, 39, 40, 42, 43, 48};
    double pixels = 0.0;
    size_t at = 0;
    const size_t end = data.size();
    // The shortest segment header takes 11 bytes: number 4, flags 1, reference count 1, page 1,
    // length 4.
    while (at + 11 <= end) {
        const double number = be32(data, at);
        const unsigned flags = uchar(data[at + 4]);
        at += 5;
        // The top three bits hold the number of segments referred to; 7 announces the long form, a
        // 29-bit count followed by one retention bit per referred segment plus one for this
        // segment, rounded up to whole bytes. A count of 10 needs 11 bits, and (10 + 8) / 8 gives
        // 2 bytes.
        double referred = uchar(data[at]) >> 5;
        if (referred == 7) {
            referred = double(quint32(be32(data, at)) & 0x1FFFFFFF);
            at += 4 + size_t((referred + 8) / 8);
        } else {
            at += 1;
        }
        // The width of each reference depends on this segment's own number: segment 300 referring
        // to 3 others spends 3 × 2 = 6 bytes on them.
        const double referenceSize = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
        // Compared as doubles before `at` moves, so that a huge count cannot wrap the offset. The
        // 8 leaves room for the widest page field and the length, 4 bytes each.
        if (double(at) + referred * referenceSize + 8 > double(end)) {
            break;
        }
        // Flag 0x40 widens the page association from 1 byte to 4.
        at += size_t(referred * referenceSize) + ((flags & 0x40) != 0 ? 4 : 1);
        const double length = be32(data, at);
        at += 4;
        if (kSized.count(flags & 0x3F) != 0 && at + 8 <= end) {
            const double width = be32(data, at);
            const double height = be32(data, at + 4);
            if (height != 4294967295.0) {  // a page of unknown height is striped
                // The largest single size counts, not the sum, since regions are placed on a page.
                pixels = std::max(pixels, width * height);
            }
        }
        // An unknown length, or one that runs past the data, gives no place for a next header. The
        // size of this segment has already been counted.
        if (length == 4294967295.0 || double(at) + length > double(end)) {
            break;
        }
        at += size_t(length);
    }
    return pixels;
}

// Copies the stream's bytes with its filters still applied, so that the size readers see the
// codec's own headers.
std::string rawData(QPDFObjectHandle stream) {
    auto buffer = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// An image's pixels and decoded bytes, from its dictionary and its coded data, the larger of the
// two (the decoders follow the coded size).
struct ImageCost {
    double pixels = 0.0;
    double bytes = 0.0;
};

// Estimates one image without its masks, which imageCost adds. A missing or non-positive size in
// the dictionary leaves `pixels` at 0 until the coded data gives one.
ImageCost costOf(QPDFObjectHandle image) {
    QPDFObjectHandle dict = image.getDict();
    const double width = numberOf(dict.getKey("/Width"));
    const double height = numberOf(dict.getKey("/Height"));
    ImageCost cost;
    if (width > 0 && height > 0) {
        cost.pixels = width * height;
    }
    const bool mask =
        dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
    // A stencil mask has 1 bit per sample whatever its dictionary says. Any other value outside 1
    // to 16, a missing one included, counts as 8.
    double bits = mask ? 1 : numberOf(dict.getKey("/BitsPerComponent"));
    if (!(bits >= 1 && bits <= 16)) {
        bits = 8;
    }
    int components = mask ? 1 : componentsOf(dict.getKey("/ColorSpace"));

    QPDFObjectHandle filter = dict.getKey("/Filter");
    // A filter array with a single entry means the same as the bare name.
    if (filter.isArray() && filter.getArrayNItems() == 1) {
        filter = filter.getArrayItem(0);
    }
    const std::string name = filter.isName() ? filter.getName() : std::string();
    double bytesPerSample = bits / 8;
    if (name == "/DCTDecode" || name == "/DCT") {
        const CodedSize coded = jpegSize(rawData(image));
        cost.pixels = std::max(cost.pixels, coded.pixels);
        components = std::max(components, coded.components);
        bytesPerSample = 2;  // a progressive JPEG keeps its coefficients, 16 bits each
    } else if (name == "/JPXDecode") {
        const CodedSize coded = jpxSize(rawData(image));
        cost.pixels = std::max(cost.pixels, coded.pixels);
        components = std::max(components, coded.components);
        bytesPerSample = 4;  // the decoder works on 32-bit samples
    } else if (name == "/JBIG2Decode") {
        cost.pixels = std::max(cost.pixels, jbig2Pixels(rawData(image)));
        QPDFObjectHandle parameters = dict.getKey("/DecodeParms");
        if (parameters.isArray() && parameters.getArrayNItems() == 1) {
            parameters = parameters.getArrayItem(0);
        }
        // Segments shared through the globals stream are decoded with the image, so their sizes
        // count too.
        if (parameters.isDictionary() && parameters.getKey("/JBIG2Globals").isStream()) {
            cost.pixels =
                std::max(cost.pixels, jbig2Pixels(rawData(parameters.getKey("/JBIG2Globals"))));
        }
    }
    // A 1000 × 500 RGB image at 8 bits costs 1500000 bytes, and 3000000 as a JPEG at 2 bytes per
    // sample. An unknown colour space counts as 4 components.
    cost.bytes = cost.pixels * std::max(components == 0 ? 4 : components, 1) *
                 std::max(bytesPerSample, 1.0 / 8);
    return cost;
}

// Collects a content stream's decoded bytes, up to a bound that no label's drawing reaches.
class BoundedText : public Pipeline {
public:
    // Ends the pipeline: there is no next stage. The string is borrowed and must outlive this
    // object.
    explicit BoundedText(std::string* out) : Pipeline("content", nullptr), out_(out) {}
    void write(unsigned char const* data, size_t length) override {
        // Checked before appending, so the text does not grow past the bound however far a small
        // compressed stream expands.
        if (out_->size() + length > kMaxContentBytes) {
            throw LabelError(tooComplexMessage());
        }
        out_->append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}

    static constexpr size_t kMaxContentBytes = 64 * 1024 * 1024;

private:
    std::string* out_;
};

// A name as written in a content stream ("/Im#31") as the reader keys it ("/Im1").
std::string decodedName(const std::string& written) {
    std::string name;
    name.reserve(written.size());
    const auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '#' && i + 2 < written.size() && hex(written[i + 1]) >= 0 &&
            hex(written[i + 2]) >= 0) {
            name += char(hex(written[i + 1]) * 16 + hex(written[i + 2]));
            i += 2;
        } else {
            name += written[i];
        }
    }
    return name;
}

// Whether the two characters at `at` are the operator `op`, a token of its own.
bool operatorAt(const std::string& content, size_t at, const char* op) {
    const size_t after = at + 2;
    return content.compare(at, 2, op) == 0 &&
           (after == content.size() || endsPdfToken(content[after])) &&
           (at == 0 || endsPdfToken(content[at - 1]));
}

// The cost of an inline image from its dictionary (the entries between BI and ID); abbreviated
// keys and values as the content writes them.
ImageCost inlineImageCost(const std::string& dictionary) {
    std::map<std::string, std::string> entries;
    std::string key;
    size_t at = 0;
    while (at < dictionary.size()) {
        if (isPdfSpace(dictionary[at])) {
            ++at;
            continue;
        }
        // Starts one past the token's first character, so that a name's own slash does not end it
        // and each turn moves forward.
        size_t end = at + 1;
        while (end < dictionary.size() && !endsPdfToken(dictionary[end])) {
            ++end;
        }
        const std::string token = dictionary.substr(at, end - at);
        at = end;
        // A name is taken as a key only when no key is waiting for its value. Tokens that fit
        // neither role are dropped, and a repeated key keeps its last value.
        if (key.empty() && token[0] == '/') {
            key = decodedName(token);
        } else if (!key.empty()) {
            entries[key] = token[0] == '/' ? decodedName(token) : token;
            key.clear();
        }
    }
    // The full key wins over its abbreviation; 0 when neither is present.
    const auto number = [&](const char* full, const char* abbreviated) {
        auto found = entries.find(full);
        if (found == entries.end()) {
            found = entries.find(abbreviated);
        }
        return found == entries.end() ? 0.0 : parsePdfNumber(found->second);
    };
    const auto text = [&](const char* full, const char* abbreviated) {
        auto found = entries.find(full);
        if (found == entries.end()) {
            found = entries.find(abbreviated);
        }
        return found == entries.end() ? std::string() : found->second;
    };
    ImageCost cost;
    const double width = number("/Width", "/W");
    const double height = number("/Height", "/H");
    if (width > 0 && height > 0) {
        cost.pixels = width * height;
    }
    const bool mask = text("/ImageMask", "/IM") == "true";
    double bits = mask ? 1 : number("/BitsPerComponent", "/BPC");
    if (!(bits >= 1 && bits <= 16)) {
        bits = 8;
    }
    const std::string space = text("/ColorSpace", "/CS");
    // A space that is not recognised counts as 4 components, the largest factor used here, so that
    // the estimate leans high.
    const int components = mask                                         ? 1
                           : space == "/RGB" || space == "/DeviceRGB"   ? 3
                           : space == "/CMYK" || space == "/DeviceCMYK" ? 4
                           : space == "/G" || space == "/DeviceGray"    ? 1
                                                                        : 4;
    // 200 × 100 pixels in /RGB at 8 bits cost 200 × 100 × 3 × 8 / 8 = 60000 bytes.
    cost.bytes = cost.pixels * components * bits / 8;
    return cost;
}

// What a content stream draws: how many times each XObject name is drawn by a `Do` operator,
// and its inline images.
struct ContentDraws {
    std::map<std::string, double> byName;
    std::vector<ImageCost> inlineImages;
};

// Looks for operators without parsing the content: it jumps from one D or B to the next and checks
// whether "Do" or "BI" stands there.
ContentDraws drawsOf(const std::string& content) {
    constexpr size_t kMaxInlineDictionary = 4096;
    ContentDraws draws;
    size_t at = 0;
    size_t nextId = 0;  // the first ID operator from the last BI on, searched once for all
    while (at + 2 <= content.size()) {
        const size_t found = content.find_first_of("DB", at);
        if (found == std::string::npos || found + 2 > content.size()) {
            break;
        }
        // Default for a letter that starts neither operator; the branches below move further.
        at = found + 1;
        if (operatorAt(content, found, "Do")) {
            // The operand precedes its operator, so the name is read backwards. In "/Im1 Do" the
            // space is skipped, then "Im1" is taken back to its slash, and "/Im1" is counted once
            // more.
            size_t nameEnd = found;
            while (nameEnd > 0 && std::isspace(uchar(content[nameEnd - 1]))) {
                --nameEnd;
            }
            size_t nameStart = nameEnd;
            while (nameStart > 0 && !endsPdfToken(content[nameStart - 1])) {
                --nameStart;
            }
            if (nameStart > 0 && content[nameStart - 1] == '/') {
                draws.byName[decodedName("/" + content.substr(nameStart, nameEnd - nameStart))] +=
                    1;
            }
            at = found + 2;
        } else if (operatorAt(content, found, "BI")) {
            // The dictionary runs to ID. The data is scanned on like the rest: a Do found in it
            // only counts one drawing too many, while skipping to an EI that a string could
            // imitate might hide real ones.
            if (nextId != std::string::npos && nextId < found + 2) {
                nextId = found + 2;
                while ((nextId = content.find("ID", nextId)) != std::string::npos &&
                       !operatorAt(content, nextId, "ID")) {
                    nextId += 2;
                }
            }
            // An inline image's dictionary is a few entries long.
            if (nextId != std::string::npos && nextId - found <= kMaxInlineDictionary) {
                draws.inlineImages.push_back(
                    inlineImageCost(content.substr(found + 2, nextId - found - 2)));
                at = nextId + 2;
            } else {
                at = found + 2;
            }
        }
    }
    return draws;
}

// Decodes the general-purpose filters of a form, pattern or glyph stream. Bytes decoded before a
// failure remain in `text` and are scanned.
std::string contentOf(QPDFObjectHandle stream) {
    std::string text;
    BoundedText out(&text);
    try {
        stream.pipeStreamData(&out, 0, qpdf_dl_generalized);
    } catch (const LabelError&) {
        throw;
    } catch (const std::exception&) {
        // Unreadable content draws nothing.
    }
    return text;
}

// Same rules as contentOf, for a page, whose /Contents may be an array of streams that are read as
// one.
std::string pageContentOf(QPDFObjectHandle page) {
    std::string text;
    BoundedText out(&text);
    try {
        QPDFPageObjectHelper(page).pipeContents(&out);
    } catch (const LabelError&) {
        throw;
    } catch (const std::exception&) {
    }
    return text;
}

bool hasSubtype(QPDFObjectHandle stream, const char* subtype) {
    return isName(stream.getDict().getKey("/Subtype"), subtype);
}

}  // namespace

// Adds up what drawing the page costs, multiplying counts down through nested forms, and returns
// normally only if every limit holds.
void checkDrawingCost(QPDF& pdf, QPDFObjectHandle page) {
    if (pdf.getXRefTable().size() > kMaxObjects) {
        throw LabelError(tooManyObjectsMessage());
    }
    // Read whatever the page holds: the bound on its content applies to every page.
    const ContentDraws pageDraws = drawsOf(pageContentOf(page));

    // Both maps are keyed by object number, so an image is measured and a form decoded once
    // however often it is drawn.
    std::map<QPDFObjGen, ImageCost> images;
    std::map<QPDFObjGen, ContentDraws> formDraws;
    const auto checked = [](const ImageCost& cost) {
        if (cost.pixels > kMaxImagePixels || cost.bytes > kMaxImageBytes) {
            throw LabelError(imageTooLargeMessage());
        }
        return cost;
    };
    const auto imageCost = [&](QPDFObjectHandle image) {
        auto found = images.find(image.getObjGen());
        // Direct objects share one empty object id, so a cached entry means something only for an
        // indirect one.
        if (found != images.end() && image.isIndirect()) {
            return found->second;
        }
        ImageCost cost = checked(costOf(image));
        // Its masks are decoded with it.
        for (const char* key : {"/SMask", "/Mask"}) {
            QPDFObjectHandle mask = image.getDict().getKey(key);
            if (mask.isStream()) {
                // Each mask must pass the limits alone, then its pixels add to those of the image.
                // A /Mask that is a colour-key array is not a stream and adds nothing.
                cost.pixels += checked(costOf(mask)).pixels;
            }
        }
        if (image.isIndirect()) {
            images[image.getObjGen()] = cost;
        }
        return cost;
    };

    // One content stream still to be charged. `times` is how often it runs in all: a form drawn 10
    // times that draws an image 5 times charges that image 50 times.
    struct Drawing {
        ContentDraws draws;
        QPDFObjectHandle resources;
        double times;
        int depth;
    };
    // The page's /Resources may be inherited from a parent node, which getAttribute looks up.
    std::vector<Drawing> pending{
        {pageDraws, QPDFPageObjectHelper(page).getAttribute("/Resources", false), 1.0, 0}};
    double drawnPixels = 0.0;
    double formsDrawn = 0.0;
    // Streams drawn like forms from outside any content: each walked once.
    std::set<QPDFObjGen> walked;
    // Queues a stream that no Do operator names. Recording its id also ends loops, such as a
    // pattern listed in its own resources. A stream without /Resources uses those of whatever led
    // to it.
    const auto drawLikeForm = [&](QPDFObjectHandle stream, QPDFObjectHandle inherited, double times,
                                  int depth) {
        if (!stream.isStream() ||
            (stream.isIndirect() && !walked.insert(stream.getObjGen()).second)) {
            return;
        }
        formsDrawn += times;
        if (formsDrawn > kMaxFormDraws || depth > kMaxFormDepth) {
            throw LabelError(tooManyDrawingsMessage());
        }
        QPDFObjectHandle resources = stream.getDict().getKey("/Resources");
        pending.push_back({drawsOf(contentOf(stream)),
                           resources.isDictionary() ? resources : inherited, times, depth});
    };

    // The appearances of the page's annotations, each a form of its own.
    QPDFObjectHandle annotations = page.getKey("/Annots");
    if (annotations.isArray()) {
        for (QPDFObjectHandle annotation : annotations.getArrayAsVector()) {
            QPDFObjectHandle appearances =
                annotation.isDictionary() ? annotation.getKey("/AP") : QPDFObjectHandle();
            if (!appearances.isDictionary()) {
                continue;
            }
            // Every appearance is charged, in each of its states, whichever one a viewer would
            // show.
            for (const std::string& key : appearances.getKeys()) {
                QPDFObjectHandle appearance = appearances.getKey(key);
                if (appearance.isStream()) {
                    drawLikeForm(appearance, QPDFObjectHandle::newNull(), 1.0, 1);
                } else if (appearance.isDictionary()) {
                    for (const std::string& state : appearance.getKeys()) {
                        drawLikeForm(appearance.getKey(state), QPDFObjectHandle::newNull(), 1.0, 1);
                    }
                }
            }
        }
    }

    while (!pending.empty()) {
        Drawing drawing = std::move(pending.back());
        pending.pop_back();
        // Charged before the resources are looked at, because inline images need none.
        for (const ImageCost& image : drawing.draws.inlineImages) {
            drawnPixels += drawing.times * checked(image).pixels;
            if (drawnPixels > kMaxDrawnPixels) {
                throw LabelError(imageTooLargeMessage());
            }
        }
        if (!drawing.resources.isDictionary()) {
            continue;
        }
        // What the resources draw besides XObjects: soft masks' groups, tiling patterns, the
        // glyphs of Type3 fonts.
        const auto each = [&](const char* category, const auto& visit) {
            QPDFObjectHandle entries = drawing.resources.getKey(category);
            if (entries.isDictionary()) {
                for (const std::string& key : entries.getKeys()) {
                    visit(entries.getKey(key));
                }
            }
        };
        // Entries are charged because the resources list them, whether or not the content selects
        // them.
        each("/ExtGState", [&](QPDFObjectHandle state) {
            QPDFObjectHandle mask = state.isDictionary() ? state.getKey("/SMask") : state;
            // /SMask can also be the name /None, which has no group to draw.
            if (mask.isDictionary()) {
                drawLikeForm(mask.getKey("/G"), drawing.resources, drawing.times,
                             drawing.depth + 1);
            }
        });
        // Shading patterns are plain dictionaries, which drawLikeForm ignores; tiling patterns are
        // streams.
        each("/Pattern", [&](QPDFObjectHandle pattern) {
            drawLikeForm(pattern, drawing.resources, drawing.times, drawing.depth + 1);
        });
        each("/Font", [&](QPDFObjectHandle font) {
            if (!font.isDictionary() || !isName(font.getKey("/Subtype"), "/Type3")) {
                return;
            }
            QPDFObjectHandle glyphs = font.getKey("/CharProcs");
            QPDFObjectHandle resources = font.getKey("/Resources");
            if (glyphs.isDictionary()) {
                for (const std::string& glyph : glyphs.getKeys()) {
                    drawLikeForm(glyphs.getKey(glyph),
                                 resources.isDictionary() ? resources : drawing.resources,
                                 drawing.times, drawing.depth + 1);
                }
            }
        });

        QPDFObjectHandle xobjects = drawing.resources.getKey("/XObject");
        if (!xobjects.isDictionary()) {
            continue;
        }
        for (const auto& [name, count] : drawing.draws.byName) {
            QPDFObjectHandle xobject = xobjects.getKey(name);
            // A name that the resources lack yields null here and draws nothing.
            if (!xobject.isStream()) {
                continue;
            }
            const double times = drawing.times * count;
            if (hasSubtype(xobject, "/Image")) {
                drawnPixels += times * imageCost(xobject).pixels;
                if (drawnPixels > kMaxDrawnPixels) {
                    throw LabelError(imageTooLargeMessage());
                }
            } else if (hasSubtype(xobject, "/Form")) {
                formsDrawn += times;
                // Checked before the form is decoded and queued. A form that draws itself gains a
                // level each time, so it ends here too.
                if (formsDrawn > kMaxFormDraws || drawing.depth + 1 > kMaxFormDepth) {
                    throw LabelError(tooManyDrawingsMessage());
                }
                const QPDFObjGen id = xobject.getObjGen();
                auto found = formDraws.find(id);
                // A direct stream is decoded again and replaces the entry under the shared empty
                // id.
                if (found == formDraws.end() || !xobject.isIndirect()) {
                    found = formDraws.insert_or_assign(id, drawsOf(contentOf(xobject))).first;
                }
                QPDFObjectHandle resources = xobject.getDict().getKey("/Resources");
                // Queued once per drawing stream with the combined count, not once per Do: 1000
                // repeats in one content add a single entry.
                pending.push_back({found->second,
                                   resources.isDictionary() ? resources : drawing.resources, times,
                                   drawing.depth + 1});
            }
        }
    }
}

}  // namespace label::detail
