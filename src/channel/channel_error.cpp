// SPDX-License-Identifier: GPL-3.0-or-later
#include "channel/channel_error.h"

// Builds the French texts of the errors that end a method call. ChannelError composes its text on
// demand from message, code and details, while the other two fix their sentence when constructed.
ChannelError::ChannelError(QString code, QString message, ChannelValue details)
    : Error(std::move(message)), code_(std::move(code)), details_(std::move(details)) {}

QString ChannelError::foundText() const {
    return details_.isString() ? details_.toString() : QString();
}

QString ChannelError::textForm() const {
    const QString found = foundText();
    const QString tail = found.isEmpty() ? QString() : QStringLiteral(" · ") + foundLead + found;
    // With the code "busy" and no message, the text is "Erreur du canal (busy)", plus the tail if
    // there is one.
    if (message().isEmpty()) {
        return QStringLiteral("Erreur du canal (%1)").arg(code_) + tail;
    }
    // Both values go in with one arg() call, so a "%2" inside the message stays as it is.
    return QStringLiteral("%1 (%2)").arg(message(), code_) + tail;
}

// The base is initialized before the members, so the sentence is built before the two strings are
// moved away.
NotImplementedError::NotImplementedError(QString channel, QString method)
    : Error(QStringLiteral("La méthode « %1 » n’est pas prise en charge par le canal « %2 ».")
                .arg(method, channel)),
      channel_(std::move(channel)),
      method_(std::move(method)) {}

NoReplyError::NoReplyError(QString channel, QString method)
    : Error(QStringLiteral("La méthode « %1 » du canal « %2 » est restée sans réponse.")
                .arg(method, channel)) {}
