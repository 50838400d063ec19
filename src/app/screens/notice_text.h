// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// A message as a notice shows it: the French sentence for the person in front of the station,
// and apart from it the technical detail that helps whoever diagnoses the failure (result
// codes, channel codes, the network library's own wording, the encoder's name). The text forms
// of the errors ("Exception: ", "Bad state: ") are not repeated to the person.
struct NoticeText {
    QString sentence;
    // "Détail technique : -7", or empty when the message holds none.
    QString detail;

    static NoticeText split(const QString& message);

    static inline const QString networkSentence =
        QStringLiteral("Brivel est injoignable depuis ce poste. Vérifier la connexion réseau.");
};
