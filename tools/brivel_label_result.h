// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How brivel-label's drawing program hands its result to brivel-label: one byte (1: accepted,
// 0: refused), the length of what follows in 8 bytes (least significant first), then the bytes:
// the output file, the line that `check` shows, or the refusal: its sentence, and for a label
// refused for what it was found to be, a second line with kFoundLead and what was found.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace label_tool {

// The descriptor on which the drawing program writes its result.
inline constexpr int kResultDescriptor = 3;

inline constexpr std::size_t kHeaderBytes = 9;

// Begins the line that says what a refused label was found to be.
inline constexpr const char* kFoundLead = "Constaté : ";

// What the label pipeline made of a command.
struct Result {
    bool accepted = false;
    std::string bytes;
};

inline std::string headerOf(bool accepted, std::uint64_t length) {
    std::string header(kHeaderBytes, '\0');
    header[0] = accepted ? 1 : 0;
    for (std::size_t i = 0; i < 8; ++i) {
        header[1 + i] = char(length >> (8 * i) & 0xFF);
    }
    return header;
}

// The length the header announces, once the header has come.
inline std::optional<std::uint64_t> announcedLength(std::string_view received) {
    if (received.size() < kHeaderBytes) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        length |= std::uint64_t(static_cast<unsigned char>(received[1 + i])) << (8 * i);
    }
    return length;
}

}  // namespace label_tool
