// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "models/connection_invitation.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <optional>

// Holds the invitation that the connection dialog shows, or nothing. The main screen owns it
// and hands it to each dialog it opens; both read and replace its content.
class InvitationHolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Held by the main screen's state")

    Q_PROPERTY(bool empty READ empty NOTIFY changed)

public:
    using QObject::QObject;

    const std::optional<ConnectionInvitation>& value() const { return value_; }
    bool empty() const { return !value_.has_value(); }

    // Notifies only when the content changes.
    void set(std::optional<ConnectionInvitation> value) {
        if (value == value_) {
            return;
        }
        value_ = std::move(value);
        Q_EMIT changed();
    }
    void clear() { set(std::nullopt); }

Q_SIGNALS:
    void changed();

private:
    std::optional<ConnectionInvitation> value_;
};
