// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/notice_text.h"

#include "channel/channel_error.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QString networkPrefix = QStringLiteral("Erreur réseau : ");

// Takes away a leading text form; true when there was one.
bool strip(QString& text, const QString& prefix) {
    if (!text.startsWith(prefix)) {
        return false;
    }
    text = text.mid(prefix.size()).trimmed();
    return true;
}

// Moves every match of `pattern` (its first group) from `text` into `details`.
void extract(QString& text, const QRegularExpression& pattern, QStringList& details) {
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        details.append(matches.next().captured(1).trimmed());
    }
    text.remove(pattern);
}

// Our own sentences end as sentences do and set a colon apart; the network library's
// descriptions do not ("Le handshake SSL a échoué: …").
bool isSentence(const QString& text) {
    static const QRegularExpression bareColon(QStringLiteral("\\S:"));
    return (text.endsWith(QLatin1Char('.')) || text.endsWith(QChar(0x2026))) &&
           !text.contains(bareColon);
}

}  // namespace

NoticeText NoticeText::split(const QString& message) {
    QString text = message.trimmed();
    while (strip(text, QStringLiteral("Exception: ")) ||
           strip(text, QStringLiteral("Bad state: "))) {
    }
    QStringList details;
    // What a refused label was found to be, after the channel error's text form: first in the
    // detail, kept whole (it may hold brackets of its own).
    const qsizetype found = text.indexOf(QStringLiteral(" · ") + ChannelError::foundLead);
    if (found >= 0) {
        details.append(text.mid(found + 3 + ChannelError::foundLead.size()).trimmed());
        text.truncate(found);
    }
    if (strip(text, networkPrefix)) {
        if (!isSentence(text)) {
            details.append(text);
            text = networkSentence;
        } else {
            text.prepend(networkPrefix);
        }
    }
    // "… indisponible (-7). Vérifier…", "Envoi refusé (print_error)": codes between brackets.
    static const QRegularExpression bracketed(QStringLiteral("\\s*\\(([^()]*)\\)"));
    extract(text, bracketed, details);
    // The encoder's name that the host appends to a label's name.
    static const QRegularExpression encoder(QStringLiteral("\\s*(?:·\\s*)?\\b(130B-[\\w-]+)"));
    extract(text, encoder, details);
    details.removeAll(QString());
    NoticeText result;
    result.sentence = text.trimmed();
    if (result.sentence.isEmpty()) {
        // Nothing but technical words: they are all there is to show.
        result.sentence = message.trimmed();
        return result;
    }
    if (!details.isEmpty()) {
        result.detail = QStringLiteral("Détail technique : ") + details.join(QStringLiteral(" · "));
    }
    return result;
}
