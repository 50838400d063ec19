// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/session_bus_watch.h"

#if defined(BRIVEL_SESSION_BUS)
#include <QDBusConnection>

// Records at construction whether the session bus was connected and, if so, subscribes to its end,
// which _disconnected() passes on as lost() the first time only. isLost() asks the connection
// afresh instead of relying on that signal. Built without BRIVEL_SESSION_BUS, it subscribes to
// nothing and reports no loss.
SessionBusWatch::SessionBusWatch(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    watching_ = bus.isConnected();
    if (watching_) {
        // The bus library's own signal for the end of the connection.
        bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                    QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"),
                    this, SLOT(_disconnected()));
    }
}

bool SessionBusWatch::isLost() const {
    return watching_ && !QDBusConnection::sessionBus().isConnected();
}
#else
SessionBusWatch::SessionBusWatch(QObject* parent) : QObject(parent) {}

bool SessionBusWatch::isLost() const {
    return false;
}
#endif

void SessionBusWatch::_disconnected() {
    if (!said_) {
        said_ = true;
        Q_EMIT lost();
    }
}
