// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "channel/error.h"
#include "channel/value.h"

#include <QString>

// The far end of a method channel answered with an error: a short code such as "busy", a
// French message (possibly null) and details. The text form shows both message and code, then,
// when the details are a text (what a refused label was found to be), that text after
// foundLead: "… sans rotation. (print_error) · Constaté : page tournée de 90°".
class ChannelError : public Error {
public:
    ChannelError(QString code, QString message, ChannelValue details = {});

    const QString& code() const { return code_; }
    const ChannelValue& details() const { return details_; }
    // The details when they are a text, else empty.
    QString foundText() const;
    QString textForm() const override;

    static inline const QString foundLead = QStringLiteral("Constaté : ");

private:
    QString code_;
    ChannelValue details_;
};

// Nobody on the far end handles the method (the empty reply).
class NotImplementedError : public Error {
public:
    NotImplementedError(QString channel, QString method);

    const QString& channel() const { return channel_; }
    const QString& method() const { return method_; }

private:
    QString channel_;
    QString method_;
};

// The far end took the call and let it go without ever answering (for example because the
// object that served the channel no longer exists).
class NoReplyError : public Error {
public:
    NoReplyError(QString channel, QString method);
};
