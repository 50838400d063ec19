// SPDX-License-Identifier: GPL-3.0-or-later
#include "models/connection_invitation.h"

#include "errors.h"
#include "services/relay_api.h"

#include <QList>
#include <QRegularExpression>
#include <QUrl>
#include <utility>

namespace {

// Turns a connection link, or an address with a typed code, into a ConnectionInvitation, or throws
// FormatError with a French text for the user. parse() checks the link's outer form, splits its
// query into decoded pairs and picks the fields from them; fromCode() takes its two texts
// directly. Both pass the address through RelayApi::normalizeUrl and share normalizeCode for the
// short code.
const QString kNotALink = QStringLiteral("Ce lien n’est pas un lien de connexion Brivel Print.");
const QString kIncomplete = QStringLiteral("Lien de connexion incomplet.");
const QString kBadCode = QStringLiteral("Saisir les 12 caractères du code affiché dans Brivel.");

// Query values as a form decodes them: "+" is a space, then percent-decoding as UTF-8.
QString decodeFormComponent(QByteArray raw) {
    // Must come before percent-decoding, so that an encoded plus survives: "a+b%2Bc" gives "a
    // b+c".
    raw.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
}

QList<std::pair<QString, QString>> queryItems(const QUrl& url) {
    QList<std::pair<QString, QString>> items;
    // Split while still encoded, so that "%26" or "%3D" inside a value does not cut it:
    // "firm=A%26B" is one pair, firm and "A&B".
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    for (const QByteArray& part : query.split('&')) {
        if (part.isEmpty()) {
            continue;
        }
        const qsizetype eq = part.indexOf('=');
        const QByteArray name = eq < 0 ? part : part.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        items.append({decodeFormComponent(name), decodeFormComponent(value)});
    }
    return items;
}

}  // namespace

ConnectionInvitation ConnectionInvitation::parse(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() ||
        (scheme != QStringLiteral("rirazirizez") && scheme != QStringLiteral("brivelprint")) ||
        url.host() != QStringLiteral("connect") || !url.userInfo().isEmpty() || url.hasFragment() ||
        !url.path().isEmpty()) {
        throw FormatError(kNotALink);
    }

    const auto items = queryItems(url);
    // For required names: missing or repeated, they throw. An empty value passes here and is left
    // to the checks below.
    const auto only = [&](const QString& name) {
        std::optional<QString> found;
        for (const auto& [key, value] : items) {
            if (key == name) {
                if (found) {
                    throw FormatError(kIncomplete);
                }
                found = value;
            }
        }
        if (!found) {
            throw FormatError(kIncomplete);
        }
        return *found;
    };
    // For optional names: the last of several wins, and an absent one stays nullopt.
    const auto last = [&](const QString& name) {
        std::optional<QString> found;
        for (const auto& [key, value] : items) {
            if (key == name) {
                found = value;
            }
        }
        return found;
    };

    const QString instanceText = only(QStringLiteral("instance"));
    QString token = only(QStringLiteral("pairing_token"));

    static const QRegularExpression linkToken(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{43}")));
    // A 43-character token is kept exactly as received, since its case matters. Anything else is
    // read as a typed code, so a token cut short ends with kBadCode.
    if (!linkToken.match(token).hasMatch()) {
        token = normalizeCode(token);
    }
    ConnectionInvitation invitation;
    invitation.instance = RelayApi::normalizeUrl(instanceText);
    invitation.pairingToken = token;
    invitation.firm = last(QStringLiteral("firm"));
    invitation.device = last(QStringLiteral("device"));
    return invitation;
}

ConnectionInvitation ConnectionInvitation::fromCode(const QString& address, const QString& code) {
    ConnectionInvitation invitation;
    invitation.instance = RelayApi::normalizeUrl(address);
    invitation.pairingToken = normalizeCode(code);
    return invitation;
}

QString ConnectionInvitation::normalizeCode(const QString& text) {
    QString code = text;
    code.remove(u' ').remove(u'-');
    code = code.toUpper();
    // Follows the upper-casing, so that "o", "i" and "l" are caught too: "abcd-efgh-iol2" becomes
    // "ABCDEFGH1012".
    code.replace(u'O', u'0').replace(u'I', u'1').replace(u'L', u'1');
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-HJKMNP-TV-Z]{12}")));
    if (!pattern.match(code).hasMatch()) {
        throw FormatError(kBadCode);
    }
    return code;
}
