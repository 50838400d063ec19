// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>

// An invitation to pair this station with an instance: from a connection link, or from an
// address and the 12-character code that the instance shows.
struct ConnectionInvitation {
    QString instance;      // normalised https origin
    QString pairingToken;  // 43-character link token, or normalised 12-character code
    std::optional<QString> firm;
    std::optional<QString> device;

    // Reads a connection link (schemes "rirazirizez" and "brivelprint", host "connect").
    // Throws FormatError with the message for the user.
    static ConnectionInvitation parse(const QString& text);
    // Address normalised first, so its refusal wins over the code's.
    static ConnectionInvitation fromCode(const QString& address, const QString& code);
    // Removes spaces and hyphens, upper-cases, maps the look-alikes O, I, L; throws FormatError.
    static QString normalizeCode(const QString& text);

    friend bool operator==(const ConnectionInvitation&, const ConnectionInvitation&) = default;
};
