// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

class QTimer;

// Tells a service manager how the program is doing, through its notify protocol: ready, a
// status line, stopping, and the watchdog's keep-alive. The keep-alive is sent from the event
// loop at half the watchdog's period, so that a loop that hangs is restarted. Outside a service
// manager (no notify socket) it does nothing.
class ServiceNotifier : public QObject {
    Q_OBJECT

public:
    explicit ServiceNotifier(QObject* parent = nullptr);

    // The program has started (READY=1), with its status.
    void ready(const QString& status);
    // The status line (STATUS=), sent when it changes.
    void status(const QString& status);
    // The program is ending cleanly (STOPPING=1).
    void stopping(const QString& status);

private:
    void _send(const QByteArray& message);

    bool active_ = false;
    QTimer* keepAlive_ = nullptr;
    QString status_;
};
