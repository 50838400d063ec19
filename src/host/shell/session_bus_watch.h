// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// Watches the desktop session's message bus, through which the keyring is reached: lost() is
// emitted once when a bus that was there goes away (its daemon ended with the session). Where
// there is no such bus (another platform, or none at start) it never is.
class SessionBusWatch : public QObject {
    Q_OBJECT

public:
    explicit SessionBusWatch(QObject* parent = nullptr);

    // The bus was there and is gone.
    bool isLost() const;

Q_SIGNALS:
    void lost();

private Q_SLOTS:
    void _disconnected();

private:
    bool watching_ = false;
    bool said_ = false;
};
