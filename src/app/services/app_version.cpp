// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/app_version.h"

#include "errors.h"

#include <QRegularExpression>

// Reads, compares and prints versions of four numbers. parse() requires the whole text to match,
// then fills the parts from left to right; 65536 matches the pattern but exceeds a part's range.
// toString() writes the form that parse() reads.
AppVersion AppVersion::parse(const QString& text) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\+(0|[1-9][0-9]*)")));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) {
        throw FormatError(QStringLiteral("Version invalide."));
    }
    AppVersion version;
    for (int i = 0; i < 4; ++i) {
        const QString group = match.captured(i + 1);
        bool ok = false;
        const qulonglong value = group.toULongLong(&ok);
        // Digits only, so a failed conversion can only be an overflow: far above the limit.
        if (!ok || value > 65535) {
            throw FormatError(QStringLiteral("Version hors limite."));
        }
        version.parts_[i] = static_cast<uint16_t>(value);
    }
    return version;
}

// The first differing part decides, compared as a number: 1.10.0+0 comes after 1.9.9+9 because 10
// exceeds 9, and the parts behind it are not looked at.
int AppVersion::compareTo(const AppVersion& other) const {
    for (int i = 0; i < 4; ++i) {
        if (parts_[i] != other.parts_[i]) {
            return parts_[i] < other.parts_[i] ? -1 : 1;
        }
    }
    return 0;
}

QString AppVersion::toString() const {
    return QStringLiteral("%1.%2.%3+%4")
        .arg(parts_[0])
        .arg(parts_[1])
        .arg(parts_[2])
        .arg(parts_[3]);
}
