// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/label_text.h"

#if defined(BRIVEL_LABEL_STANDALONE)

namespace label {

// Decodes UTF-8 one sequence at a time: the lead byte gives the length and the first bits, and
// each continuation byte adds six more. An unreadable sequence yields one U+FFFD and advances a
// single byte, so the loop still ends and the next byte is tried as a lead.
std::u32string codePointsOf(const Text& text) {
    std::u32string points;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
        char32_t point = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
        bool valid = length != 0 && at + std::size_t(length) <= text.size();
        for (int i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + std::size_t(i)]);
            valid = (next >> 6) == 0x2;
            // For é, bytes C3 A9: 0x03 << 6 | 0x29 = U+00E9.
            point = (point << 6) | (next & 0x3F);
        }
        points += valid ? point : U'\uFFFD';
        at += valid ? std::size_t(length) : 1;
    }
    return points;
}

}  // namespace label

#endif
