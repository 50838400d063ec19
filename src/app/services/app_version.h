// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <array>
#include <cstdint>

// A version major.minor.patch+build, each part 0 to 65,535.
class AppVersion {
public:
    AppVersion() = default;
    AppVersion(uint16_t major, uint16_t minor, uint16_t patch, uint16_t build)
        : parts_{major, minor, patch, build} {}

    // Reads "1.4.0+12": no leading zeros, no sign, no spaces. Throws FormatError
    // "Version invalide." or "Version hors limite.".
    static AppVersion parse(const QString& text);

    int compareTo(const AppVersion& other) const;
    QString toString() const;

    uint16_t major() const { return parts_[0]; }
    uint16_t minor() const { return parts_[1]; }
    uint16_t patch() const { return parts_[2]; }
    uint16_t build() const { return parts_[3]; }

    friend bool operator==(const AppVersion&, const AppVersion&) = default;

private:
    std::array<uint16_t, 4> parts_{};
};
