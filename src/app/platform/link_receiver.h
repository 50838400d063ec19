// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <utility>

// Delivers the connection links that the desktop hands to the program (at start or while it
// runs). Links that arrive before anyone listens are kept until takePending() is called.
class LinkReceiver : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Called by the platform layer for each link received.
    void deliver(const QString& link) {
        if (listening_) {
            Q_EMIT linkReceived(link);
        } else {
            pending_.append(link);
        }
    }
    // Called once by the screen that handles links: returns what arrived before and from now
    // on emits linkReceived() for each new link.
    QStringList takePending() {
        listening_ = true;
        return std::exchange(pending_, {});
    }

Q_SIGNALS:
    void linkReceived(const QString& link);

private:
    bool listening_ = false;
    QStringList pending_;
};
