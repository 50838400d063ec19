// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace label {

// Numbers written for printers and PDF files: always a full stop, never digit grouping, whatever
// the locale of the process (std::to_chars and std::from_chars ignore locales).

// `value` in fixed notation with exactly `places` decimals, rounded to nearest.
std::string fixedDecimal(double value, int places);

// The shortest fixed-notation text that reads back as `value`, with at least one decimal:
// 100.0 → "100.0", 101.6 → "101.6", 283.46456692913387 → "283.46456692913387".
std::string shortestDecimal(double value);

// Reads a PDF real or integer token ("12", "-3.5", "+.25", "4."). NaN when it is not one.
double parsePdfNumber(const std::string& text);

}  // namespace label
