// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/decimal_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace label {

// Converts between doubles and decimal text without exponents, independently of the locale. The
// writers format into a stack buffer and copy out the part used; the reader checks the characters
// itself before std::from_chars converts them. A double has at most 309 digits before the point,
// so 400 characters suffice here for up to 89 places.
std::string fixedDecimal(double value, int places) {
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, places);
    return std::string(buffer, result.ptr);
}

std::string shortestDecimal(double value) {
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // Infinity and NaN come out as words, which must not get a decimal added.
    if (std::isfinite(value) && text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

double parsePdfNumber(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        // The sign is skipped because std::from_chars refuses a leading plus; a minus is put back
        // at the end.
        ++begin;
    }
    // A PDF number has no exponent, no sign after the first character and at least one digit.
    bool digit = false;
    for (const char* c = begin; c != end; ++c) {
        if (*c >= '0' && *c <= '9') {
            digit = true;
        } else if (*c != '.') {
            return std::numeric_limits<double>::quiet_NaN();
        }
    }
    if (!digit) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::fixed);
    // "1.2.3" passes the character check, but conversion stops at the second point, short of the
    // end, and gives NaN.
    if (result.ec != std::errc() || result.ptr != end) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return negative ? -value : value;
}

}  // namespace label
