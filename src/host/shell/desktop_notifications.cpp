// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop_notifications.h"

#if defined(BRIVEL_SESSION_BUS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

// Keeps one desktop notification per key, using D-Bus calls that nobody waits for. show() sends
// Notify at once or, while an earlier Notify for that key is unanswered, leaves the notice in the
// key's slot. The reply handler in _notify() stores the service's id, then closes the
// notification, sends the kept notice or drops the slot. Signals from the service carry that id,
// which _keyOf() turns back into the key. Without BRIVEL_SESSION_BUS the methods have empty
// bodies.
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Long enough for a service started on demand; nothing waits for it.
constexpr int kCallTimeout = 10000;

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(DesktopNotifications::kService,
                                          DesktopNotifications::kPath, kInterface, method);
}

}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    connected_ = bus.isConnected();
    if (!connected_) {
        return;
    }
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(_actionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(_closed(uint, uint)));
    // Whether the body is read as markup: only then are < > & escaped.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(
                                        call(QStringLiteral("GetCapabilities")), kCallTimeout),
                                    this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        if (!reply.isError()) {
            // A notice sent before this reply is escaped, as markup_ starts true; an error reply
            // leaves it so.
            markup_ = reply.value().contains(QStringLiteral("body-markup"));
        }
    });
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::show(const QString& key, const Notice& notice) {
    if (!connected_) {
        return;
    }
    Slot& slot = slots_[key];
    // Showing a key again cancels a withdrawal that still waits for the reply.
    slot.withdrawn = false;
    if (slot.waiting) {
        // Overwrites a notice already kept: of three quick calls, the first and third are sent and
        // the second is never shown.
        slot.next = notice;
        return;
    }
    _notify(key, notice);
}

void DesktopNotifications::withdraw(const QString& key) {
    const auto found = slots_.find(key);
    if (found == slots_.end()) {
        return;
    }
    if (found->waiting) {
        // The id may be unknown until Notify answers, so the reply handler does the closing, and
        // no kept notice may follow it.
        found->next.reset();
        found->withdrawn = true;
        return;
    }
    const uint id = found->id;
    slots_.erase(found);
    if (id != 0) {
        _close(id);
    }
}

void DesktopNotifications::_notify(const QString& key, const Notice& notice) {
    Slot& slot = slots_[key];
    slot.waiting = true;
    QDBusMessage message = call(QStringLiteral("Notify"));
    QVariantMap hints;
    // The notification specification wants urgency as a byte, hence uchar: 2 is critical, 1
    // normal.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notice.urgent ? 2 : 1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("fr.brivel.rirazirizez"));
    hints.insert(QStringLiteral("category"), QStringLiteral("device"));
    // Id 0 asks for a new notification, another id replaces that one. In the last argument, 0
    // means no expiry and -1 leaves the time to the service.
    message << QStringLiteral("Brivel Print") << slot.id << QStringLiteral("printer")
            << notice.summary << (markup_ ? notice.body.toHtmlEscaped() : notice.body)
            << QStringList{QStringLiteral("default"), QStringLiteral("Ouvrir Brivel Print")}
            << hints << int(notice.urgent ? 0 : -1);
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(message, kCallTimeout), this);
    // Captures the key, not the slot: a QHash may move its entries as others are added, so a
    // reference might not last until the reply.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        const auto found = slots_.find(key);
        if (found == slots_.end()) {
            return;
        }
        found->waiting = false;
        if (!reply.isError()) {
            found->id = reply.value();
        }
        if (found->withdrawn) {
            const uint id = found->id;
            slots_.erase(found);
            if (id != 0) {
                _close(id);
            }
        } else if (found->next) {
            // Copied first, because reset() destroys the notice in the slot. The new call carries
            // the id just stored and so replaces the first notification.
            const Notice next = *found->next;
            found->next.reset();
            _notify(key, next);
        } else if (found->id == 0) {
            // No service answered: nothing is shown, nothing is kept.
            slots_.erase(found);
        }
    });
}

void DesktopNotifications::_close(uint id) {
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << id;
    // The answer does not matter: a notification already gone is gone.
    QDBusConnection::sessionBus().asyncCall(message, kCallTimeout);
}

QString DesktopNotifications::_keyOf(uint id) const {
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        // 0 marks a slot with no notification, so it matches no key.
        if (id != 0 && it->id == id) {
            return it.key();
        }
    }
    return {};
}

void DesktopNotifications::_actionInvoked(uint id, const QString& action) {
    const QString key = _keyOf(id);
    if (!key.isEmpty() && action == QStringLiteral("default")) {
        Q_EMIT activated(key);
    }
}

void DesktopNotifications::_closed(uint id, uint) {
    const QString key = _keyOf(id);
    if (key.isEmpty()) {
        return;
    }
    // The person or the desktop closed it: the next notice of that key is a new one.
    Slot& slot = slots_[key];
    if (!slot.waiting) {
        slots_.remove(key);
    } else {
        // The reply in flight still needs the slot, so only the old id is cleared; a successful
        // reply stores the new one.
        slot.id = 0;
    }
}
#else
DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}
DesktopNotifications::~DesktopNotifications() = default;
void DesktopNotifications::show(const QString&, const Notice&) {}
void DesktopNotifications::withdraw(const QString&) {}
void DesktopNotifications::_actionInvoked(uint, const QString&) {}
void DesktopNotifications::_closed(uint, uint) {}
#endif
