// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/service_notifier.h"

#include <QTimer>
#include <algorithm>
#include <cstdint>

#if defined(BRIVEL_SYSTEMD)
#include <systemd/sd-daemon.h>
#endif

namespace {

// Turns the program's state into messages for the service manager, all sent through _send(), which
// does nothing unless a notify socket was found at construction. ready(), status() and stopping()
// share the last status text, and a timer sends the keep-alive between them until stopping.
QByteArray statusLine(const QString& status) {
    // One line: the protocol separates its assignments with new lines.
    QString line = status;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return "STATUS=" + line.toUtf8();
}

}  // namespace

ServiceNotifier::ServiceNotifier(QObject* parent) : QObject(parent) {
#if defined(BRIVEL_SYSTEMD)
    active_ = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    std::uint64_t usec = 0;
    if (active_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Half the watchdog's period.
        keepAlive_ = new QTimer(this);
        // Microseconds to milliseconds, halved: 30,000,000 gives 15,000. Below 2,000 the division
        // gives 0, which would fire continuously, so 1 is the least.
        keepAlive_->setInterval(int(std::max<std::uint64_t>(usec / 2000, 1)));
        connect(keepAlive_, &QTimer::timeout, this, [this] { _send("WATCHDOG=1"); });
        keepAlive_->start();
    }
#endif
}

void ServiceNotifier::ready(const QString& status) {
    status_ = status;
    _send("READY=1\n" + statusLine(status));
}

void ServiceNotifier::status(const QString& status) {
    // ready() stores its text too, so repeating that text here sends nothing.
    if (status == status_) {
        return;
    }
    status_ = status;
    _send(statusLine(status));
}

void ServiceNotifier::stopping(const QString& status) {
    status_ = status;
    if (keepAlive_ != nullptr) {
        keepAlive_->stop();
    }
    _send("STOPPING=1\n" + statusLine(status));
}

void ServiceNotifier::_send(const QByteArray& message) {
#if defined(BRIVEL_SYSTEMD)
    if (active_) {
        sd_notify(0, message.constData());
    }
#else
    Q_UNUSED(message);
#endif
}
